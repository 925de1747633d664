#pragma once

// Shadowsocks 2022 (TCP): BLAKE3-derived session subkeys, identity headers
// for relayed servers, the fixed- and variable-length request header, the
// response header that echoes the request salt, timestamps checked against
// an injectable clock, and a salt replay filter. Pure: bytes in, bytes out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "crypto/aead_cipher.hpp"
#include "proto/shadowsocks_aead.hpp"
#include "proto/socks_address.hpp"

namespace clash::proto {

enum class Ss2022Method { blake3_aes_128_gcm, blake3_aes_256_gcm, blake3_chacha20_poly1305 };

// "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305".
std::optional<Ss2022Method> parse_ss2022_method(std::string_view name);
std::size_t key_size(Ss2022Method method);
// The pre-shared key: base64 of exactly key_size bytes. nullopt otherwise.
std::optional<std::vector<std::uint8_t>> decode_ss2022_psk(Ss2022Method method, std::string_view base64);
// The "iPSK:...:uPSK" form of relayed and multi-user servers: identity keys
// first, the user key last. A single key gives a list of one.
std::optional<std::vector<std::vector<std::uint8_t>>> decode_ss2022_psk_list(Ss2022Method method,
                                                                             std::string_view text);
// What an identity header seals for the key after its own: the first half of
// that next key's BLAKE3 hash.
std::array<std::uint8_t, 16> identity_hash(std::span<const std::uint8_t> next_key);

// Unix time in seconds; tests pass a fake.
using UnixClock = std::function<std::uint64_t()>;
UnixClock system_unix_clock();

inline constexpr std::uint64_t ss2022_max_time_skew = 30;
inline constexpr std::size_t ss2022_max_payload = 0xFFFF;
inline constexpr std::size_t ss2022_max_padding = 900;

// Salts seen in the last lifetime seconds. Shared by the connections of one
// server or client, hence the lock.
class SaltReplayFilter {
 public:
  explicit SaltReplayFilter(UnixClock clock, std::uint64_t lifetime = 60);
  // False when the salt was already seen within the lifetime.
  bool insert(std::span<const std::uint8_t> salt);
  std::size_t size();

 private:
  void expire(std::uint64_t now);
  UnixClock clock_;
  std::uint64_t lifetime_;
  std::mutex mutex_;
  std::unordered_set<std::string> seen_;
  std::deque<std::pair<std::uint64_t, std::string>> order_;  // by insertion time
};

enum class Ss2022Error {
  none, bad_key, bad_tag, wrong_type, stale_timestamp, replayed_salt, salt_mismatch, bad_header,
  replayed_packet, too_many_sessions
};

class Ss2022Encryptor {
 public:
  // The client's request stream to target. Padding is random (1..900 bytes)
  // when the first write carries no payload, unless given.
  static Ss2022Encryptor request(Ss2022Method method, std::span<const std::uint8_t> psk, const SocksAddress& target,
                                 UnixClock clock, std::span<const std::uint8_t> salt = {},
                                 std::optional<std::vector<std::uint8_t>> padding = std::nullopt);
  // With identity keys (all of the list but the user key psk, which is
  // last): one identity header per key follows the salt.
  static Ss2022Encryptor request(Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list,
                                 const SocksAddress& target, UnixClock clock, std::span<const std::uint8_t> salt = {},
                                 std::optional<std::vector<std::uint8_t>> padding = std::nullopt);
  // The server's response stream (the other side, for tests and symmetry).
  static Ss2022Encryptor response(Ss2022Method method, std::span<const std::uint8_t> psk,
                                  std::span<const std::uint8_t> request_salt, UnixClock clock,
                                  std::span<const std::uint8_t> salt = {});

  bool valid() const { return cipher_.valid(); }
  std::span<const std::uint8_t> salt() const { return salt_; }
  // Appends to out; the first call carries the salt and headers. A response
  // waits for its first payload before writing anything.
  bool seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

 private:
  Ss2022Encryptor(Ss2022Method method, std::span<const std::uint8_t> psk, std::span<const std::uint8_t> salt,
                  UnixClock clock);
  bool seal_piece(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out);
  bool seal_chunks(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

  std::vector<std::uint8_t> salt_;
  crypto::AeadCipher cipher_;
  AeadNonce nonce_;
  UnixClock clock_;
  bool is_request_ = true;
  bool header_sent_ = false;
  SocksAddress target_;
  std::optional<std::vector<std::uint8_t>> padding_;
  std::vector<std::uint8_t> request_salt_;
  std::vector<std::uint8_t> identity_headers_;  // sent right after the salt
};

class Ss2022Decryptor {
 public:
  // The server side, reading a request; target() is set after the header.
  static Ss2022Decryptor request_reader(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock,
                                        SaltReplayFilter* filter);
  // The client side, reading the response to the request that used request_salt.
  static Ss2022Decryptor response_reader(Ss2022Method method, std::span<const std::uint8_t> psk,
                                         std::span<const std::uint8_t> request_salt, UnixClock clock,
                                         SaltReplayFilter* filter = nullptr);

  // Any piece size; payload appended to out. invalid is final and error()
  // says why.
  DecodeStatus feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  Ss2022Error error() const { return error_; }
  const std::optional<SocksAddress>& target() const { return target_; }

 private:
  enum class Stage { salt, fixed_header, variable_header, length, payload };
  Ss2022Decryptor(Ss2022Method method, std::span<const std::uint8_t> psk, UnixClock clock, SaltReplayFilter* filter);
  DecodeStatus fail(Ss2022Error e);
  std::size_t want() const;
  bool handle(std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& out);

  Ss2022Method method_;
  std::vector<std::uint8_t> psk_;
  UnixClock clock_;
  SaltReplayFilter* filter_;
  bool is_request_ = true;
  std::vector<std::uint8_t> request_salt_;
  std::vector<std::uint8_t> salt_;  // the peer's
  Stage stage_ = Stage::salt;
  std::optional<crypto::AeadCipher> cipher_;
  AeadNonce nonce_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> plain_;  // scratch for headers
  std::size_t next_size_ = 0;        // plaintext size of the next sealed piece
  std::optional<SocksAddress> target_;
  Ss2022Error error_ = Ss2022Error::none;
};

}  // namespace clash::proto

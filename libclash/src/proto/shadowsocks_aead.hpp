#pragma once

// Shadowsocks AEAD: the TCP stream ([salt] then [len][tag][payload][tag]
// chunks, a little-endian counter nonce per seal) and UDP packets
// ([salt][sealed payload] with a zero nonce). Pure: bytes in, bytes out.
// The codecs keep one cipher context per direction and write straight into
// caller buffers, so a relay allocates nothing per chunk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/aead_cipher.hpp"
#include "crypto/xchacha20_poly1305.hpp"
#include "proto/socks_address.hpp"

namespace clash::proto {

enum class ShadowsocksMethod { aes_128_gcm, aes_192_gcm, aes_256_gcm, chacha20_ietf_poly1305, xchacha20_ietf_poly1305 };

// "aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"
// (also "chacha20-poly1305"), "xchacha20-ietf-poly1305"; anything else,
// stream ciphers included, is nullopt.
std::optional<ShadowsocksMethod> parse_shadowsocks_method(std::string_view name);
crypto::AeadKind aead_kind(ShadowsocksMethod method);
// Key and salt size in bytes.
std::size_t key_size(ShadowsocksMethod method);
// The master key derived from the password (EVP_BytesToKey).
std::vector<std::uint8_t> shadowsocks_master_key(ShadowsocksMethod method, std::string_view password);

inline constexpr std::size_t shadowsocks_max_payload = 0x3FFF;

// The little-endian nonce counter, bumped after every seal or open.
class AeadNonce {
 public:
  explicit AeadNonce(std::size_t size = crypto::aead_nonce_size) : size_(size) {}
  std::span<const std::uint8_t> bytes() const { return std::span(value_).first(size_); }
  void increment();

 private:
  std::array<std::uint8_t, crypto::xchacha_nonce_size> value_{};
  std::size_t size_;
};

class ShadowsocksEncryptor {
 public:
  // A random salt.
  ShadowsocksEncryptor(ShadowsocksMethod method, std::span<const std::uint8_t> master_key);
  // A given salt (key_size bytes), for reproducible vectors.
  ShadowsocksEncryptor(ShadowsocksMethod method, std::span<const std::uint8_t> master_key,
                       std::span<const std::uint8_t> salt);

  bool valid() const { return cipher_.valid(); }
  // The most bytes seal() writes for n bytes of plaintext.
  std::size_t max_sealed_size(std::size_t n) const;
  // Writes the salt (first call only) and the chunks for plaintext to out,
  // which must hold max_sealed_size(plaintext.size()) bytes; returns the
  // bytes written, 0 on failure.
  std::size_t seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  // Appends to out.
  bool seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint8_t> salt_;
  bool salt_sent_ = false;
  crypto::AeadCipher cipher_;
  AeadNonce nonce_;
};

class ShadowsocksDecryptor {
 public:
  ShadowsocksDecryptor(ShadowsocksMethod method, std::span<const std::uint8_t> master_key);

  // Takes the next piece of the stream, any size, and appends the plaintext
  // of every chunk it completes to out. ok: some plaintext came out;
  // incomplete: bytes were kept, nothing to give yet; invalid: a tag failed
  // or a length was out of range, and the stream is dead from then on.
  DecodeStatus feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  // The same, writing the plaintext to out (at least max_plain_size(data.size())
  // bytes) and its length to written, so a reader's buffer takes it directly.
  DecodeStatus feed(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& written);
  // Plaintext never outgrows the bytes it came from, held ones included.
  std::size_t max_plain_size(std::size_t n) const { return pending_.size() + n; }
  // The salt the peer chose, once received (empty before).
  std::span<const std::uint8_t> salt() const { return salt_; }

 private:
  ShadowsocksMethod method_;
  std::vector<std::uint8_t> master_key_;
  std::vector<std::uint8_t> salt_;
  std::optional<crypto::AeadCipher> cipher_;
  AeadNonce nonce_;
  std::vector<std::uint8_t> pending_;  // a partial salt, length or payload
  std::size_t payload_size_ = 0;       // 0: expecting a length next
  bool dead_ = false;
};

// One UDP packet: salt, then payload ([SOCKS address][data]) sealed with
// nonce zero. A random salt unless one is given.
bool seal_shadowsocks_packet(ShadowsocksMethod method, std::span<const std::uint8_t> master_key,
                             std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out,
                             std::span<const std::uint8_t> salt = {});
// The payload of one packet, or nullopt when it is short or forged.
std::optional<std::vector<std::uint8_t>> open_shadowsocks_packet(
    ShadowsocksMethod method, std::span<const std::uint8_t> master_key,
    std::span<const std::uint8_t> packet);

// HKDF-SHA1(master key, salt, "ss-subkey").
std::vector<std::uint8_t> shadowsocks_subkey(std::span<const std::uint8_t> master_key,
                                             std::span<const std::uint8_t> salt);

}  // namespace clash::proto

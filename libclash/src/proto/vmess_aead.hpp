#pragma once

// VMess with AEAD headers (alterId 0): the sealed request header, the body
// chunk codec (AES-128-GCM, ChaCha20-Poly1305 or none; optional length
// masking and padding from SHAKE128 over the body IV) and the sealed response
// header. Pure: bytes in, bytes out. The server side is here too so the
// client can be tested against it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/aead_cipher.hpp"
#include "crypto/shake128.hpp"
#include "proto/socks_address.hpp"

namespace clash::proto {

using VmessId = std::array<std::uint8_t, 16>;

enum class VmessSecurity : std::uint8_t { aes_128_gcm = 0x03, chacha20_poly1305 = 0x04, none = 0x05 };

// "auto" (AES-128-GCM here), "aes-128-gcm", "chacha20-poly1305", "none",
// "zero" (none, and see vmess_options).
std::optional<VmessSecurity> parse_vmess_cipher(std::string_view name);
// The canonical 8-4-4-4-12 hex form, either letter case.
std::optional<VmessId> parse_uuid(std::string_view text);

// MD5(id || "c48619fe-8f02-49e0-b9e9-edf763e17e21").
std::array<std::uint8_t, 16> vmess_cmd_key(const VmessId& id);
// The nested-HMAC-SHA256 key derivation rooted at "VMess AEAD KDF".
std::array<std::uint8_t, 32> vmess_kdf(std::span<const std::uint8_t> key,
                                       std::initializer_list<std::span<const std::uint8_t>> path);

namespace vmess_option {
inline constexpr std::uint8_t chunk_stream = 0x01;
inline constexpr std::uint8_t chunk_masking = 0x04;
inline constexpr std::uint8_t global_padding = 0x08;
}  // namespace vmess_option

// The request options a cipher name asks for: chunked and masked, except
// "zero", whose body is the bare byte stream.
std::uint8_t vmess_options(std::string_view cipher_name);

struct VmessRequestHeader {
  enum class Command : std::uint8_t { tcp = 0x01, udp = 0x02 };
  std::array<std::uint8_t, 16> body_iv{};
  std::array<std::uint8_t, 16> body_key{};
  std::uint8_t response_auth = 0;
  std::uint8_t options = vmess_option::chunk_stream | vmess_option::chunk_masking;
  VmessSecurity security = VmessSecurity::aes_128_gcm;
  Command command = Command::tcp;
  SocksAddress target;
  std::uint8_t padding_size = 0;  // 0..15 random bytes before the checksum

  // Fresh random keys, IV, response byte and padding size.
  static VmessRequestHeader random(const SocksAddress& target, VmessSecurity security, Command command,
                                   std::uint8_t options = vmess_option::chunk_stream | vmess_option::chunk_masking);
};

// The random inputs of one sealed header, separate so vectors are reproducible.
struct VmessSealInputs {
  std::uint64_t timestamp = 0;  // Unix seconds
  std::array<std::uint8_t, 4> auth_random{};
  std::array<std::uint8_t, 8> connection_nonce{};
  std::vector<std::uint8_t> padding;  // header.padding_size bytes

  static VmessSealInputs random(std::uint64_t now, std::size_t padding_size);
};

// Appends [auth id][sealed length][nonce][sealed header]; false on an
// address that cannot be encoded.
bool generate_vmess_request(const VmessId& id, const VmessRequestHeader& header, const VmessSealInputs& inputs,
                            std::vector<std::uint8_t>& out);

struct ParsedVmessRequest {
  DecodeStatus status = DecodeStatus::invalid;
  VmessRequestHeader header;
  std::uint64_t timestamp = 0;
  std::size_t consumed = 0;
};
// The server side: opens a request from the front of bytes, accepting
// timestamps within max_skew seconds of now.
ParsedVmessRequest parse_vmess_request(const VmessId& id, std::span<const std::uint8_t> bytes, std::uint64_t now,
                                       std::uint64_t max_skew = 120);

// The server's answer header: response auth byte, options, no command.
bool generate_vmess_response(const VmessRequestHeader& request, std::vector<std::uint8_t>& out);
struct ParsedVmessResponse {
  DecodeStatus status = DecodeStatus::invalid;
  std::size_t consumed = 0;
};
// Checks the answer against the request's response auth byte.
ParsedVmessResponse parse_vmess_response(const VmessRequestHeader& request, std::span<const std::uint8_t> bytes);

// Which direction a body codec serves: requests use the header's key and IV,
// responses SHA-256 of them.
enum class VmessDirection { request, response };

// The largest chunk we send, tag and padding included; any 16-bit size is
// accepted from peers.
inline constexpr std::size_t vmess_max_chunk = 1 << 14;

// Without the chunk_stream option the body is the bare stream: both codecs
// then pass bytes through and there is no end chunk.
class VmessBodyEncoder {
 public:
  VmessBodyEncoder(const VmessRequestHeader& header, VmessDirection direction);

  std::size_t max_sealed_size(std::size_t n) const;
  // Writes the chunks for plaintext into out (max_sealed_size bytes);
  // returns bytes written, 0 on failure. Empty plaintext writes nothing.
  std::size_t seal(std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  bool seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out);
  // The empty chunk that ends the stream.
  bool finish(std::vector<std::uint8_t>& out);

 private:
  std::size_t seal_chunk(std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  VmessSecurity security_;
  std::uint8_t options_;
  std::optional<crypto::AeadCipher> cipher_;
  std::array<std::uint8_t, 12> nonce_{};
  std::uint16_t count_ = 0;
  std::optional<crypto::Shake128> mask_;
};

class VmessBodyDecoder {
 public:
  VmessBodyDecoder(const VmessRequestHeader& header, VmessDirection direction);

  // Like the Shadowsocks decoder: any piece size, plaintext appended to out.
  DecodeStatus feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  // Writes to out, at least max_plain_size(data.size()) bytes, and says how much.
  DecodeStatus feed(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& written);
  std::size_t max_plain_size(std::size_t n) const { return pending_.size() + n; }
  // Bytes that complete the length or chunk being read. Feeding no more than
  // this yields at most one chunk: UDP carries one datagram per chunk.
  std::size_t wanted() const { return (chunk_size_ == 0 ? 2 : chunk_size_) - pending_.size(); }
  // The peer sent the empty end chunk; later bytes are ignored.
  bool finished() const { return finished_; }

 private:
  VmessSecurity security_;
  std::uint8_t options_;
  std::optional<crypto::AeadCipher> cipher_;
  std::array<std::uint8_t, 12> nonce_{};
  std::uint16_t count_ = 0;
  std::optional<crypto::Shake128> mask_;
  std::vector<std::uint8_t> pending_;
  std::size_t chunk_size_ = 0;    // sealed size of the chunk being read, 0 while reading a length
  std::size_t padding_size_ = 0;  // trailing padding of that chunk
  bool dead_ = false;
  bool finished_ = false;
};

}  // namespace clash::proto

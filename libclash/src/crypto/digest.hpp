#pragma once

// One-shot hashes, MACs and key derivations over OpenSSL, plus the two
// small checksums the wire formats carry. Pure functions; nothing is logged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace clash::crypto {

using Bytes = std::span<const std::uint8_t>;

std::array<std::uint8_t, 16> md5(Bytes data);
std::array<std::uint8_t, 20> sha1(Bytes data);
std::array<std::uint8_t, 28> sha224(Bytes data);
std::array<std::uint8_t, 32> sha256(Bytes data);
std::array<std::uint8_t, 32> hmac_sha256(Bytes key, Bytes data);

// RFC 5869 with SHA-1; false when OpenSSL refuses (e.g. out too long).
bool hkdf_sha1(Bytes key, Bytes salt, Bytes info, std::span<std::uint8_t> out);

// OpenSSL's EVP_BytesToKey with MD5, one round, no salt: the classic
// password-to-key step of Shadowsocks.
std::vector<std::uint8_t> evp_bytes_to_key(std::string_view password, std::size_t key_size);

// IEEE 802.3 CRC-32 (the zlib one).
std::uint32_t crc32(Bytes data);
// 32-bit FNV-1a.
std::uint32_t fnv1a32(Bytes data);

// Cryptographically strong random bytes; false only if the system RNG fails.
bool random_bytes(std::span<std::uint8_t> out);

inline Bytes as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace clash::crypto

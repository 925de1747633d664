#include "crypto/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

namespace clash::crypto {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, Bytes data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr auto crc_table = make_crc_table();

}  // namespace

std::array<std::uint8_t, 16> md5(Bytes data) { return digest<16>(EVP_md5(), data); }
std::array<std::uint8_t, 20> sha1(Bytes data) { return digest<20>(EVP_sha1(), data); }
std::array<std::uint8_t, 28> sha224(Bytes data) { return digest<28>(EVP_sha224(), data); }
std::array<std::uint8_t, 32> sha256(Bytes data) { return digest<32>(EVP_sha256(), data); }

std::array<std::uint8_t, 32> hmac_sha256(Bytes key, Bytes data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &len);
  return out;
}

bool hkdf_sha1(Bytes key, Bytes salt, Bytes info, std::span<std::uint8_t> out) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (!ctx) return false;
  std::size_t len = out.size();
  const bool ok =
      EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha1()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, key.data(), static_cast<int>(key.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(), static_cast<int>(info.size())) == 1 &&
      EVP_PKEY_derive(ctx, out.data(), &len) == 1 && len == out.size();
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

std::vector<std::uint8_t> evp_bytes_to_key(std::string_view password, std::size_t key_size) {
  // D_i = MD5(D_{i-1} || password), concatenated until key_size bytes.
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> block;
  while (key.size() < key_size) {
    block.insert(block.end(), password.begin(), password.end());
    const auto d = md5(block);
    key.insert(key.end(), d.begin(), d.end());
    block.assign(d.begin(), d.end());
  }
  key.resize(key_size);
  return key;
}

std::uint32_t crc32(Bytes data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t fnv1a32(Bytes data) {
  std::uint32_t h = 0x811C9DC5u;
  for (std::uint8_t b : data) {
    h ^= b;
    h *= 0x01000193u;
  }
  return h;
}

bool random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return true;
  return out.size() <= static_cast<std::size_t>(INT_MAX) &&
         RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace clash::crypto

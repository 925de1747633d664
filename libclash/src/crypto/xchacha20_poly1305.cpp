#include "crypto/xchacha20_poly1305.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/aead_cipher.hpp"

namespace clash::crypto {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

// HChaCha20 is the ChaCha20 block without the final addition of the input
// state, keeping words 0-3 and 12-15. OpenSSL's ChaCha20 takes its 16-byte
// IV as exactly those state words 12-15, so the first keystream block minus
// the input state gives the HChaCha20 words without a ChaCha core of our own.
std::array<std::uint8_t, 32> hchacha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> nonce) {
  std::array<std::uint8_t, 32> out{};
  std::array<std::uint8_t, 64> zeros{}, block{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx, block.data(), &n, zeros.data(), 64) == 1 && n == 64;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return out;
  const std::uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  auto put = [&out](std::size_t word, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out[word * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  for (std::size_t i = 0; i < 4; ++i) put(i, le32(block.data() + 4 * i) - constants[i]);
  for (std::size_t i = 0; i < 4; ++i) put(4 + i, le32(block.data() + 48 + 4 * i) - le32(nonce.data() + 4 * i));
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

XChaCha20Poly1305::XChaCha20Poly1305(std::span<const std::uint8_t> key) : key_(key.begin(), key.end()) {}

XChaCha20Poly1305::~XChaCha20Poly1305() { OPENSSL_cleanse(key_.data(), key_.size()); }

namespace {

template <typename Op>
bool with_subkey(const std::vector<std::uint8_t>& key, std::span<const std::uint8_t> nonce, Op op) {
  if (key.size() != 32 || nonce.size() != xchacha_nonce_size) return false;
  auto subkey = hchacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 16>(nonce.data(), 16));
  AeadCipher cipher(AeadKind::chacha20_poly1305, subkey);
  OPENSSL_cleanse(subkey.data(), subkey.size());
  std::array<std::uint8_t, aead_nonce_size> short_nonce{};
  std::copy(nonce.begin() + 16, nonce.end(), short_nonce.begin() + 4);
  return op(cipher, std::span<const std::uint8_t>(short_nonce));
}

}  // namespace

bool XChaCha20Poly1305::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> plaintext, std::uint8_t* out) const {
  return with_subkey(key_, nonce, [&](AeadCipher& c, std::span<const std::uint8_t> n) {
    return c.seal(n, aad, plaintext, out);
  });
}

bool XChaCha20Poly1305::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> sealed, std::uint8_t* out) const {
  return with_subkey(key_, nonce, [&](AeadCipher& c, std::span<const std::uint8_t> n) {
    return c.open(n, aad, sealed, out);
  });
}

}  // namespace clash::crypto

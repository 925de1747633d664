#include "crypto/aes_block.hpp"

#include <openssl/evp.h>

namespace clash::crypto {

namespace {

evp_cipher_ctx_st* make(std::span<const std::uint8_t> key, int enc) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                             : key.size() == 24 ? EVP_aes_192_ecb()
                             : key.size() == 32 ? EVP_aes_256_ecb()
                                                : nullptr;
  if (!cipher) return nullptr;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

bool run(evp_cipher_ctx_st* ctx, std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  int n = 0;
  return ctx && EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 16) == 1 && n == 16;
}

}  // namespace

void AesBlock::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

AesBlock::AesBlock(std::span<const std::uint8_t> key) : enc_(make(key, 1)), dec_(make(key, 0)) {}
AesBlock::~AesBlock() = default;

bool AesBlock::encrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  return run(enc_.get(), in, out);
}

bool AesBlock::decrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out) {
  return run(dec_.get(), in, out);
}

}  // namespace clash::crypto

#include "crypto/aead_cipher.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <climits>

#include "crypto/xchacha20_poly1305.hpp"

namespace clash::crypto {

namespace {

const char* cipher_name(AeadKind kind) {
  switch (kind) {
    case AeadKind::aes_128_gcm: return "AES-128-GCM";
    case AeadKind::aes_192_gcm: return "AES-192-GCM";
    case AeadKind::aes_256_gcm: return "AES-256-GCM";
    case AeadKind::chacha20_poly1305: return "ChaCha20-Poly1305";
    case AeadKind::xchacha20_poly1305: return nullptr;
  }
  return nullptr;
}

// Fetched once for the process: EVP_aes_128_gcm() and friends look the
// provider's implementation up again on every context set-up, which doubles
// its cost (every VMess connection sets up six). Never freed; a failed fetch
// stays null and gives unusable ciphers.
const EVP_CIPHER* cipher_of(AeadKind kind) {
  static const std::array<EVP_CIPHER*, 4> fetched = [] {
    std::array<EVP_CIPHER*, 4> all{};
    for (std::size_t i = 0; i < all.size(); ++i)
      all[i] = EVP_CIPHER_fetch(nullptr, cipher_name(static_cast<AeadKind>(i)), nullptr);
    return all;
  }();
  const auto i = static_cast<std::size_t>(kind);
  return i < fetched.size() ? fetched[i] : nullptr;
}

bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// The tag goes through the provider's parameters directly: the ctrl calls
// translate to the same parameters on every record first.
OSSL_PARAM tag_param(unsigned char* tag) {
  return OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, aead_tag_size);
}

}  // namespace

std::size_t key_size(AeadKind kind) {
  switch (kind) {
    case AeadKind::aes_128_gcm: return 16;
    case AeadKind::aes_192_gcm: return 24;
    case AeadKind::aes_256_gcm:
    case AeadKind::chacha20_poly1305:
    case AeadKind::xchacha20_poly1305: return 32;
  }
  return 0;
}

std::size_t nonce_size(AeadKind kind) {
  return kind == AeadKind::xchacha20_poly1305 ? xchacha_nonce_size : aead_nonce_size;
}

void AeadCipher::CtxDeleter::operator()(evp_cipher_ctx_st* ctx) const { EVP_CIPHER_CTX_free(ctx); }

AeadCipher::AeadCipher(AeadKind kind, std::span<const std::uint8_t> key) {
  if (key.size() != key_size(kind)) return;
  if (kind == AeadKind::xchacha20_poly1305) {
    xchacha_ = std::make_unique<XChaCha20Poly1305>(key);
    return;
  }
  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return;
  const EVP_CIPHER* cipher = cipher_of(kind);
  // The key schedule is set up once; each message only loads a new nonce.
  // Both GCM and ChaCha20-Poly1305 default to 12-byte nonces.
  if (!cipher || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, 1, nullptr) != 1) return;
  ctx_ = std::move(ctx);
  gcm_ = kind != AeadKind::chacha20_poly1305;
}

bool AeadCipher::load(const std::uint8_t* nonce, Direction direction, unsigned char* expected_tag) {
  EVP_CIPHER_CTX* c = ctx_.get();
  // The provider's parameters are found by name on every call. Per record,
  // a GCM context that keeps its direction takes the nonce as the whole
  // "fixed IV" (length -1), with the tag in the same call: one pass over the
  // names where re-initialising asks for the IV length first and the tag
  // takes a second call, about 650 instructions a record less.
  if (gcm_ && direction == direction_) {
    // The provider only copies from the nonce.
    auto* iv = const_cast<std::uint8_t*>(nonce);
    OSSL_PARAM params[3];
    std::size_t n = 0;
    if (expected_tag) params[n++] = tag_param(expected_tag);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, iv, static_cast<std::size_t>(-1));
    params[n] = OSSL_PARAM_construct_end();
    return EVP_CIPHER_CTX_set_params(c, params) == 1;
  }
  const int enc = direction == Direction::seal ? 1 : 0;
  if (EVP_CipherInit_ex2(c, nullptr, nullptr, nonce, enc, nullptr) != 1) return false;
  direction_ = direction;
  if (!expected_tag) return true;
  OSSL_PARAM params[] = {tag_param(expected_tag), OSSL_PARAM_construct_end()};
  return EVP_CIPHER_CTX_set_params(c, params) == 1;
}

AeadCipher::~AeadCipher() = default;
AeadCipher::AeadCipher(AeadCipher&&) noexcept = default;
AeadCipher& AeadCipher::operator=(AeadCipher&&) noexcept = default;

bool AeadCipher::seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                      std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  if (xchacha_) return xchacha_->seal(nonce, aad, plaintext, out);
  if (!ctx_ || nonce.size() != aead_nonce_size || !fits_int(plaintext.size()) || !fits_int(aad.size()))
    return false;
  EVP_CIPHER_CTX* c = ctx_.get();
  int n = 0;
  if (!load(nonce.data(), Direction::seal, nullptr)) return false;
  if (!aad.empty() && EVP_CipherUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  int written = 0;
  if (!plaintext.empty()) {
    if (EVP_CipherUpdate(c, out, &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
      return false;
  }
  if (EVP_CipherFinal_ex(c, out + written, &n) != 1) return false;
  OSSL_PARAM params[] = {tag_param(out + plaintext.size()), OSSL_PARAM_construct_end()};
  return EVP_CIPHER_CTX_get_params(c, params) == 1;
}

bool AeadCipher::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                      std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (xchacha_) return xchacha_->open(nonce, aad, sealed, out);
  if (!ctx_ || nonce.size() != aead_nonce_size || sealed.size() < aead_tag_size ||
      !fits_int(sealed.size()) || !fits_int(aad.size()))
    return false;
  EVP_CIPHER_CTX* c = ctx_.get();
  const std::size_t body = sealed.size() - aead_tag_size;
  // Copy the tag first: with in-place decryption out overlaps the input.
  unsigned char tag[aead_tag_size];
  for (std::size_t i = 0; i < aead_tag_size; ++i) tag[i] = sealed[body + i];
  int n = 0;
  if (!load(nonce.data(), Direction::open, tag)) return false;
  if (!aad.empty() && EVP_CipherUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1)
    return false;
  int written = 0;
  if (body > 0 && EVP_CipherUpdate(c, out, &written, sealed.data(), static_cast<int>(body)) != 1)
    return false;
  return EVP_CipherFinal_ex(c, out + written, &n) == 1;
}

}  // namespace clash::crypto

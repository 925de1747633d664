#pragma once

// One AEAD key bound to a reusable OpenSSL context. Seal and open work in
// place (out may equal the input) so the stream codecs never allocate per
// chunk. Keys stay inside the context; nothing here logs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace clash::crypto {

class XChaCha20Poly1305;

// XChaCha20-Poly1305 takes 24-byte nonces; the others 12.
enum class AeadKind { aes_128_gcm, aes_192_gcm, aes_256_gcm, chacha20_poly1305, xchacha20_poly1305 };

inline constexpr std::size_t aead_tag_size = 16;
inline constexpr std::size_t aead_nonce_size = 12;

std::size_t key_size(AeadKind kind);
std::size_t nonce_size(AeadKind kind);

class AeadCipher {
 public:
  // The key must be key_size(kind) bytes; anything else gives an unusable
  // cipher whose seal/open return false.
  AeadCipher(AeadKind kind, std::span<const std::uint8_t> key);
  ~AeadCipher();
  AeadCipher(AeadCipher&&) noexcept;
  AeadCipher& operator=(AeadCipher&&) noexcept;
  AeadCipher(const AeadCipher&) = delete;
  AeadCipher& operator=(const AeadCipher&) = delete;

  bool valid() const { return ctx_ != nullptr || xchacha_ != nullptr; }

  // Writes plaintext.size() + aead_tag_size bytes to out.
  bool seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out);
  // Writes sealed.size() - aead_tag_size bytes to out; false when the tag fails.
  bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out);

 private:
  enum class Direction : std::uint8_t { none, seal, open };
  // Loads the nonce (and, opening, the expected tag) for the next message.
  bool load(const std::uint8_t* nonce, Direction direction, unsigned char* expected_tag);

  struct CtxDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx_;
  std::unique_ptr<XChaCha20Poly1305> xchacha_;
  bool gcm_ = false;
  Direction direction_ = Direction::none;  // what the context was last set up for
};

}  // namespace clash::crypto

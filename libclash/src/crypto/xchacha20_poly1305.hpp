#pragma once

// XChaCha20-Poly1305: a 24-byte nonce, safe to pick at random per message.
// OpenSSL has only the 12-byte form, so each message derives a subkey with
// HChaCha20 from the first 16 nonce bytes and runs ChaCha20-Poly1305 with
// the last 8.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace clash::crypto {

inline constexpr std::size_t xchacha_nonce_size = 24;

// HChaCha20(key, nonce16): the 32-byte subkey.
std::array<std::uint8_t, 32> hchacha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> nonce);

class XChaCha20Poly1305 {
 public:
  // A key of any other size than 32 bytes makes every call fail.
  explicit XChaCha20Poly1305(std::span<const std::uint8_t> key);
  ~XChaCha20Poly1305();
  XChaCha20Poly1305(const XChaCha20Poly1305&) = delete;
  XChaCha20Poly1305& operator=(const XChaCha20Poly1305&) = delete;

  // Writes plaintext.size() + 16 bytes.
  bool seal(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> plaintext, std::uint8_t* out) const;
  // Writes sealed.size() - 16 bytes; false when the tag fails.
  bool open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> sealed, std::uint8_t* out) const;

 private:
  std::vector<std::uint8_t> key_;
};

}  // namespace clash::crypto

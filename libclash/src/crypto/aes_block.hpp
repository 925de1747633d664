#pragma once

// A single AES block cipher (ECB, no padding; 16-, 24- or 32-byte keys)
// with reusable contexts.

#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace clash::crypto {

class AesBlock {
 public:
  // Any other key size gives a cipher whose calls return false.
  explicit AesBlock(std::span<const std::uint8_t> key);
  ~AesBlock();
  AesBlock(const AesBlock&) = delete;
  AesBlock& operator=(const AesBlock&) = delete;

  bool encrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out);
  bool decrypt(std::span<const std::uint8_t, 16> in, std::span<std::uint8_t, 16> out);

 private:
  struct CtxDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> enc_;
  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> dec_;
};

}  // namespace clash::crypto

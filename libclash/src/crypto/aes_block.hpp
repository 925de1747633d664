#pragma once

// A single AES-128 block cipher (ECB, no padding) with a reusable context.

#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace clash::crypto {

class AesBlock {
 public:
  explicit AesBlock(std::span<const std::uint8_t, 16> key);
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

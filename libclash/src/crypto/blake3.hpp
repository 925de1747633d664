#pragma once

// BLAKE3 (plain hash, keyed hash, key derivation) with extendable output.
// OpenSSL 3.0 has no BLAKE3; this follows the published design directly:
// 1 KiB chunks, a binary tree of parent nodes, 7-round compression.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace clash::crypto {

class Blake3 {
 public:
  Blake3();  // plain hash
  static Blake3 keyed(std::span<const std::uint8_t, 32> key);
  static Blake3 derive_key(std::string_view context);

  void update(std::span<const std::uint8_t> data);
  // Any output length; the first 32 bytes are the usual digest.
  void finalize(std::span<std::uint8_t> out) const;

 private:
  using Words = std::array<std::uint32_t, 8>;
  Blake3(const Words& key, std::uint32_t flags);

  struct Output {
    Words cv;
    std::array<std::uint32_t, 16> block;
    std::uint64_t counter;
    std::uint32_t block_len;
    std::uint32_t flags;
    Words chaining_value() const;
  };

  Output chunk_output() const;
  void compress_buffered();
  void push_chunk(Words cv, std::uint64_t total_chunks);

  Words key_;
  std::uint32_t flags_;
  // The chunk being filled.
  Words chunk_cv_;
  std::uint64_t chunk_counter_ = 0;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffer_len_ = 0;
  std::size_t blocks_done_ = 0;
  // Chaining values of completed subtrees, at most one per tree level.
  std::vector<Words> stack_;
};

// derive_key(context, material) into out.
void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out);

}  // namespace clash::crypto

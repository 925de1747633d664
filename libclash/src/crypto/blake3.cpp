#include "crypto/blake3.hpp"

#include <algorithm>

namespace clash::crypto {

namespace {

constexpr std::array<std::uint32_t, 8> iv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
constexpr std::size_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

constexpr std::uint32_t chunk_start = 1, chunk_end = 2, parent = 4, root = 8, keyed_hash = 16,
                        derive_context = 32, derive_material = 64;
constexpr std::size_t chunk_len = 1024;

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

std::array<std::uint32_t, 16> compress(const std::array<std::uint32_t, 8>& cv,
                                       const std::array<std::uint32_t, 16>& block,
                                       std::uint64_t counter, std::uint32_t block_len,
                                       std::uint32_t flags) {
  std::uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                         iv[0], iv[1], iv[2], iv[3], static_cast<std::uint32_t>(counter),
                         static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  std::array<std::uint32_t, 16> m = block;
  for (int r = 0; r < 7; ++r) {
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    if (r < 6) {
      std::array<std::uint32_t, 16> next{};
      for (std::size_t i = 0; i < 16; ++i) next[i] = m[permutation[i]];
      m = next;
    }
  }
  std::array<std::uint32_t, 16> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
  return out;
}

std::array<std::uint32_t, 16> words_of(const std::uint8_t* bytes) {
  std::array<std::uint32_t, 16> w{};
  for (std::size_t i = 0; i < 16; ++i)
    w[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  return w;
}

}  // namespace

Blake3::Words Blake3::Output::chaining_value() const {
  const auto full = compress(cv, block, counter, block_len, flags);
  Words w{};
  for (std::size_t i = 0; i < 8; ++i) w[i] = full[i];
  return w;
}

Blake3::Blake3() : Blake3(iv, 0) {}

Blake3::Blake3(const Words& key, std::uint32_t flags) : key_(key), flags_(flags), chunk_cv_(key) {}

Blake3 Blake3::keyed(std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, 64> padded{};
  for (std::size_t i = 0; i < 32; ++i) padded[i] = key[i];
  const auto w = words_of(padded.data());
  Words k{};
  for (std::size_t i = 0; i < 8; ++i) k[i] = w[i];
  return Blake3(k, keyed_hash);
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 context_hasher(iv, derive_context);
  context_hasher.update({reinterpret_cast<const std::uint8_t*>(context.data()), context.size()});
  std::array<std::uint8_t, 64> key{};
  context_hasher.finalize(std::span<std::uint8_t>(key.data(), 32));
  const auto w = words_of(key.data());
  Words k{};
  for (std::size_t i = 0; i < 8; ++i) k[i] = w[i];
  return Blake3(k, derive_material);
}

void Blake3::compress_buffered() {
  const auto out = compress(chunk_cv_, words_of(buffer_.data()), chunk_counter_, 64,
                            flags_ | (blocks_done_ == 0 ? chunk_start : 0));
  for (std::size_t i = 0; i < 8; ++i) chunk_cv_[i] = out[i];
  ++blocks_done_;
  buffer_len_ = 0;
  buffer_.fill(0);
}

void Blake3::push_chunk(Words cv, std::uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count closes one more subtree.
  while ((total_chunks & 1) == 0) {
    Output p{key_, {}, 0, 64, flags_ | parent};
    for (std::size_t i = 0; i < 8; ++i) {
      p.block[i] = stack_.back()[i];
      p.block[i + 8] = cv[i];
    }
    stack_.pop_back();
    cv = p.chaining_value();
    total_chunks >>= 1;
  }
  stack_.push_back(cv);
}

void Blake3::update(std::span<const std::uint8_t> data) {
  std::size_t at = 0;
  while (at < data.size()) {
    if (blocks_done_ * 64 + buffer_len_ == chunk_len) {
      const Words cv = chunk_output().chaining_value();
      const std::uint64_t total = chunk_counter_ + 1;
      push_chunk(cv, total);
      chunk_cv_ = key_;
      chunk_counter_ = total;
      blocks_done_ = 0;
      buffer_len_ = 0;
      buffer_.fill(0);
    }
    // A full block is compressed only once more input follows: the last
    // block of a chunk needs the end flag.
    if (buffer_len_ == 64) compress_buffered();
    const std::size_t take = std::min(64 - buffer_len_, data.size() - at);
    for (std::size_t i = 0; i < take; ++i) buffer_[buffer_len_ + i] = data[at + i];
    buffer_len_ += take;
    at += take;
  }
}

Blake3::Output Blake3::chunk_output() const {
  return Output{chunk_cv_, words_of(buffer_.data()), chunk_counter_,
                static_cast<std::uint32_t>(buffer_len_),
                flags_ | chunk_end | (blocks_done_ == 0 ? chunk_start : 0)};
}

void Blake3::finalize(std::span<std::uint8_t> out) const {
  Output o = chunk_output();
  for (std::size_t i = stack_.size(); i > 0; --i) {
    const Words right = o.chaining_value();
    Output p{key_, {}, 0, 64, flags_ | parent};
    for (std::size_t k = 0; k < 8; ++k) {
      p.block[k] = stack_[i - 1][k];
      p.block[k + 8] = right[k];
    }
    o = p;
  }
  std::size_t at = 0;
  for (std::uint64_t block = 0; at < out.size(); ++block) {
    const auto w = compress(o.cv, o.block, block, o.block_len, o.flags | root);
    for (std::size_t i = 0; i < 16 && at < out.size(); ++i)
      for (int b = 0; b < 4 && at < out.size(); ++b) out[at++] = static_cast<std::uint8_t>(w[i] >> (8 * b));
  }
}

void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out) {
  Blake3 h = Blake3::derive_key(context);
  h.update(material);
  h.finalize(out);
}

}  // namespace clash::crypto

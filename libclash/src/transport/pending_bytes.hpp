#pragma once

#include <boost/asio/buffer.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace clash {

// Bytes that arrived ahead of the reader (read together with a handshake's
// last message): handed out before anything else is read, and their memory
// given back once they are all taken.
class PendingBytes {
 public:
  PendingBytes() = default;
  // The bytes from `from` on are pending.
  explicit PendingBytes(std::vector<std::uint8_t> bytes, std::size_t from = 0)
      : bytes_(std::move(bytes)), pos_(std::min(from, bytes_.size())) {}

  bool empty() const { return pos_ == bytes_.size(); }

  // Copies what fits into buffer; how much it copied.
  std::size_t take(boost::asio::mutable_buffer buffer) {
    const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    if (pos_ == bytes_.size()) {
      std::vector<std::uint8_t>().swap(bytes_);
      pos_ = 0;
    }
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace clash

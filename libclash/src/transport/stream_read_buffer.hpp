#pragma once

#include "transport/proxy_stream.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace clash {

// Bytes read from a stream that a parser has not taken yet: it looks at
// rest(), takes what it used with consume(), and asks fill() for more when
// what is left is not a whole message.
class StreamReadBuffer {
 public:
  std::span<const std::uint8_t> rest() const { return std::span(bytes_).subspan(pos_); }
  void consume(std::size_t n) { pos_ += n; }
  // Drops what was consumed and appends the stream's next read.
  asio::awaitable<error_code> fill(ProxyStream& stream);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace clash

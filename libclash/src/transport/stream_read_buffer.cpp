/*
 * Refills a parser's buffer with one read of at most 16 KiB; a failed read returns its error and
 * keeps the unconsumed bytes.
 */
#include "transport/stream_read_buffer.hpp"

#include <array>

namespace clash {

asio::awaitable<error_code> StreamReadBuffer::fill(ProxyStream& stream) {
  // Invalidates spans obtained from rest(); pos_ must not exceed the vector's size.
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_));
  pos_ = 0;
  std::array<std::uint8_t, 16 * 1024> chunk{};
  auto [ec, n] = co_await stream.read_some(asio::buffer(chunk));
  if (ec) co_return ec;
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  co_return error_code{};
}

}  // namespace clash

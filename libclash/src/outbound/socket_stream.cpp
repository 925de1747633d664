#include "outbound/socket_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

SocketStream::SocketStream(asio::ip::tcp::socket socket, std::vector<std::uint8_t> pending)
    : socket_(std::move(socket)), pending_(std::move(pending)) {}

asio::awaitable<std::tuple<error_code, std::size_t>> SocketStream::read_some(asio::mutable_buffer buffer) {
  if (pending_pos_ < pending_.size()) {
    const std::size_t n = std::min(buffer.size(), pending_.size() - pending_pos_);
    std::memcpy(buffer.data(), pending_.data() + pending_pos_, n);
    pending_pos_ += n;
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_.shrink_to_fit();
      pending_pos_ = 0;
    }
    co_return std::tuple{error_code{}, n};
  }
  co_return co_await socket_.async_read_some(buffer, use_tuple);
}

asio::awaitable<error_code> SocketStream::write(asio::const_buffer buffer) {
  auto [ec, n] = co_await asio::async_write(socket_, buffer, use_tuple);
  co_return ec;
}

asio::awaitable<error_code> SocketStream::wait_readable() {
  if (pending_pos_ < pending_.size()) co_return error_code{};
  auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_read, use_tuple);
  co_return ec;
}

bool SocketStream::drained() {
  if (pending_pos_ < pending_.size()) return false;
  error_code ec;
  const auto n = socket_.available(ec);
  return !ec && n == 0;
}

void SocketStream::shutdown_send() {
  error_code ec;
  socket_.shutdown(asio::socket_base::shutdown_send, ec);
}

void SocketStream::close() {
  error_code ec;
  socket_.close(ec);
}

}  // namespace clash

#include "outbound/datagram_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto room_wait = std::chrono::seconds(1);
using namespace asio::experimental::awaitable_operators;

// Room in fd's send buffer, watched through a registration of a copy that
// lasts only while waiting; false after room_wait or when it cannot be watched.
asio::awaitable<bool> wait_for_room(int fd, asio::ip::udp protocol) {
  const auto executor = co_await asio::this_coro::executor;
  const int copy = ::dup(fd);
  if (copy < 0) co_return false;
  asio::ip::udp::socket watched(executor);
  error_code ec;
  watched.assign(protocol, copy, ec);
  if (ec) {
    ::close(copy);
    co_return false;
  }
  asio::steady_timer timer(executor, room_wait);
  auto woke = co_await (watched.async_wait(asio::ip::udp::socket::wait_write, use_tuple) ||
                        timer.async_wait(use_tuple));
  co_return woke.index() == 0 && !std::get<0>(std::get<0>(woke));
}
}  // namespace

DatagramSender::~DatagramSender() {
  if (fd_ >= 0) ::close(fd_);
}

DatagramSender::DatagramSender(DatagramSender&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), protocol_(other.protocol_) {}

DatagramSender& DatagramSender::operator=(DatagramSender&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    protocol_ = other.protocol_;
  }
  return *this;
}

DatagramSender DatagramSender::copy_of(asio::ip::udp::socket& socket) {
  if (!socket.is_open()) return {};
  error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return {};
  const int copy = ::dup(socket.native_handle());
  if (copy < 0) return {};
  return DatagramSender(copy, local.protocol());
}

asio::awaitable<error_code> DatagramSender::send(std::span<mmsghdr> messages) const {
  if (fd_ < 0) co_return asio::error::bad_descriptor;
  error_code first;
  for (std::size_t sent = 0; sent < messages.size();) {
    const int n = ::sendmmsg(fd_, messages.data() + sent, static_cast<unsigned>(messages.size() - sent), MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!co_await wait_for_room(fd_, protocol_)) co_return asio::error::would_block;
    } else if (n < 0 && errno == EBADF) {
      co_return asio::error::bad_descriptor;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // This one cannot go (too big, no route): the rest may.
      if (!first) first = error_code(errno, asio::error::get_system_category());
      ++sent;
    }
  }
  co_return first;
}

}  // namespace clash

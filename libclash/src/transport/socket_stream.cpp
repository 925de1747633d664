/*
 * Reads and writes a TCP socket through direct recv and send calls, turning to asio to wait when
 * the kernel reports EAGAIN. A read takes leftover handshake bytes first, then a failure kept back
 * earlier, then the kernel's data. The non-waiting read fills the same role for data already
 * there, and hands any failure it meets to the next waiting read. Both note whether the kernel's
 * queue looked empty, which the drained check answers from. Reads and writes count towards one
 * shared yield limit.
 */
#include "transport/socket_stream.hpp"

#include <sys/socket.h>
#include <sys/types.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A stream whose peer keeps up never waits; after this many transfers in a
// row it goes to the back of the thread's queue once.
constexpr int yield_every = 16;

error_code errno_code(int e) { return error_code(e, boost::system::system_category()); }
}  // namespace

SocketStream::SocketStream(asio::ip::tcp::socket socket, std::vector<std::uint8_t> pending)
    : socket_(std::move(socket)), pending_(std::move(pending)) {}

// Success is remembered and failure is tried again on the next call. Callers must not reach recv
// or send after a false, since a blocking call would stall the whole thread; they use asio's own
// operations or give up instead.
bool SocketStream::make_non_blocking() {
  if (non_blocking_) return true;
  error_code ec;
  if (!socket_.native_non_blocking()) socket_.native_non_blocking(true, ec);  // each time is a system call
  non_blocking_ = !ec;
  return non_blocking_;
}

asio::awaitable<void> SocketStream::yield_if_due() {
  // Calls 1 to 15 return at once; the 16th resets the count and posts, so handlers already queued
  // run before this coroutine resumes.
  if (++unyielded_ < yield_every) co_return;
  unyielded_ = 0;
  co_await asio::post(socket_.get_executor(), asio::use_awaitable);
}

asio::awaitable<std::tuple<error_code, std::size_t>> SocketStream::read_some(asio::mutable_buffer buffer) {
  if (!pending_.empty()) co_return std::tuple{error_code{}, pending_.take(buffer)};
  // Must come before recv: a zero-length recv returns 0, which the loop below would report as end
  // of stream.
  if (buffer.size() == 0) co_return std::tuple{error_code{}, std::size_t{0}};
  // The exchange clears the stored error, so it is reported once and later reads ask the kernel
  // again.
  if (deferred_) co_return std::tuple{std::exchange(deferred_, {}), std::size_t{0}};
  if (!socket_.is_open()) co_return std::tuple{error_code(asio::error::bad_descriptor), std::size_t{0}};
  if (!make_non_blocking()) {
    auto [ec, n] = co_await socket_.async_read_some(buffer, use_tuple);
    queue_ = n == buffer.size() ? Queue::more : Queue::empty;
    co_return std::tuple{ec, n};
  }
  co_await yield_if_due();
  for (;;) {
    const auto n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      // With a 16384-byte buffer, 16384 bytes received means more, and 900 means empty.
      queue_ = got == buffer.size() ? Queue::more : Queue::empty;
      co_return std::tuple{error_code{}, got};
    }
    if (n == 0) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::tuple{errno_code(errno), std::size_t{0}};
    // Waiting already gives other connections a turn, so the count starts over.
    unyielded_ = 0;
    if (auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_read, use_tuple); ec)
      co_return std::tuple{ec, std::size_t{0}};
  }
}

// A result of 0 can mean nothing has arrived, pending bytes, a stored failure or the end of the
// stream; only read_some tells them apart.
std::size_t SocketStream::read_ready(asio::mutable_buffer buffer) {
  if (!pending_.empty() || deferred_ || buffer.size() == 0 || !socket_.is_open() || !make_non_blocking())
    return 0;
  for (;;) {
    const auto n = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), 0);
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      queue_ = got == buffer.size() ? Queue::more : Queue::empty;
      return got;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      queue_ = Queue::empty;
      return 0;
    }
    // The end stays to be read again; an error would not.
    if (n < 0) deferred_ = errno_code(errno);
    // Makes drained() answer false, because read_some still has an end or a failure to report.
    queue_ = Queue::more;
    return 0;
  }
}

// Completes once the kernel has accepted the whole buffer or an error occurs, so the caller's
// memory must stay valid until then. After an error, part of the data may already have been sent.
asio::awaitable<error_code> SocketStream::write(asio::const_buffer buffer) {
  if (!socket_.is_open()) co_return error_code(asio::error::bad_descriptor);
  if (!make_non_blocking()) {
    auto [ec, n] = co_await asio::async_write(socket_, buffer, use_tuple);
    co_return ec;
  }
  co_await yield_if_due();
  const auto* at = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process. The kernel may take only part: of 10000 bytes it accepts 6000, and the loop
    // goes on with the remaining 4000.
    const auto n = ::send(socket_.native_handle(), at, left, MSG_NOSIGNAL);
    if (n >= 0) {
      at += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return errno_code(errno);
    unyielded_ = 0;
    if (auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_write, use_tuple); ec) co_return ec;
  }
  co_return error_code{};
}

asio::awaitable<error_code> SocketStream::wait_readable() {
  // The kernel knows nothing of these bytes, so waiting on the socket could hang although data is
  // at hand.
  if (!pending_.empty()) co_return error_code{};
  auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_read, use_tuple);
  co_return ec;
}

bool SocketStream::drained() {
  if (!pending_.empty()) return false;
  // A wrong guess of empty costs one wait that completes at once; asking the
  // kernel costs a system call on every read.
  if (queue_ != Queue::unknown) return queue_ == Queue::empty;
  error_code ec;
  const auto n = socket_.available(ec);
  // A failed query counts as not drained, which leaves the error for a read to find.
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

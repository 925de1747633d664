#include "transport/relay.hpp"

#include "runtime/buffer_pool.hpp"
#include "runtime/splice_pipe.hpp"
#include "transport/socket_stream.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace clash {

namespace {
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

enum class Direction { up, down };

// Setting the mode is a system call each time; most sockets have it already.
void make_non_blocking(asio::ip::tcp::socket& socket, error_code& ec) {
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
}

void count(Direction direction, RelayCounters& counters, std::size_t n) {
  if (direction == Direction::up) {
    counters.meter.add_up(n);
    counters.connection.upload.fetch_add(n, std::memory_order_relaxed);
  } else {
    counters.meter.add_down(n);
    counters.connection.download.fetch_add(n, std::memory_order_relaxed);
  }
}

// What a read brought: false at the end of the stream (passed on as a
// half-close), an error thrown, else the idle deadline moved and the bytes
// counted. The caller then writes them on.
bool took(error_code ec, std::size_t n, ProxyStream& to, Direction direction, RelayCounters& counters,
          Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  if (ec == asio::error::eof) {
    to.shutdown_send();
    return false;
  }
  if (ec) throw boost::system::system_error(ec);
  deadline = Clock::now() + idle_timeout;
  count(direction, counters, n);
  return true;
}

asio::awaitable<void> pump(ProxyStream& from, ProxyStream& to, Direction direction, RelayCounters counters,
                           Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  PooledBuffer buffer;
  for (;;) {
    if (!buffer) {
      if (auto ec = co_await from.wait_readable(); ec) throw boost::system::system_error(ec);
      buffer = PooledBuffer::acquire();
    }
    auto [ec, n] = co_await from.read_some(buffer.buffer());
    if (!took(ec, n, to, direction, counters, deadline, idle_timeout)) co_return;
    if (auto wec = co_await to.write(asio::buffer(buffer.data(), n)); wec) throw boost::system::system_error(wec);
    if (from.drained()) buffer.release();
  }
}

[[noreturn]] void fail(int error) {
  throw boost::system::system_error(error_code(error, boost::system::system_category()));
}

// Socket to socket through a kernel pipe: no copy through user space.
asio::awaitable<void> splice_pump(SocketStream& from, SocketStream& to, Direction direction, RelayCounters counters,
                                  Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  constexpr std::size_t chunk = 1 << 20;
  const int in = from.socket().native_handle();
  const int out = to.socket().native_handle();
  SplicePipe pipe;
  std::size_t in_pipe = 0;
  for (;;) {
    if (!pipe) {
      if (auto [ec] = co_await from.socket().async_wait(asio::socket_base::wait_read, use_tuple); ec)
        throw boost::system::system_error(ec);
      pipe = SplicePipe::acquire();
      if (!pipe) fail(EMFILE);
    }
    const auto n = ::splice(in, nullptr, pipe.write_fd(), nullptr, chunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n == 0) {
      pipe.release(true);
      to.shutdown_send();
      co_return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
      pipe.release(true);  // idle: hold nothing until the next bytes
      continue;
    }
    in_pipe = static_cast<std::size_t>(n);
    deadline = Clock::now() + idle_timeout;
    count(direction, counters, in_pipe);
    while (in_pipe > 0) {
      const auto m = ::splice(pipe.read_fd(), nullptr, out, nullptr, in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (m < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
        if (auto [ec] = co_await to.socket().async_wait(asio::socket_base::wait_write, use_tuple); ec)
          throw boost::system::system_error(ec);
        continue;
      }
      in_pipe -= static_cast<std::size_t>(m);
    }
  }
}

// A direction starts with plain copies and turns to splice once it has
// carried this much: a request or a short answer costs the same system calls
// either way, but a copy needs no pipe and tells from a short read that the
// socket is empty, where splice needs one more call to find out. Small
// buffers serve it, so a burst of new tunnels does not churn the big ones.
constexpr std::size_t splice_after = 64 * 1024;

asio::awaitable<void> copy_then_splice(SocketStream& from, SocketStream& to, Direction direction,
                                       RelayCounters counters, Clock::time_point& deadline,
                                       std::chrono::seconds idle_timeout) {
  std::size_t carried = 0;
  PooledBuffer buffer;
  // The wait for more is asio's own read into this, not a readiness wait:
  // asio re-arms the descriptor in epoll (a system call) for every wait, but
  // not for a read, and after a short one it goes to sleep without trying
  // first. A request or a short answer fits, so no pooled buffer is held
  // over a wait and idle tunnels keep none.
  std::array<char, 2048> first;
  // Bytes a handshake read ahead always go this way: splice would skip them.
  while (carried < splice_after || from.has_pending()) {
    if (!buffer && !from.has_pending()) {
      auto [ec, n] = co_await from.socket().async_receive(asio::buffer(first), use_tuple);
      if (!took(ec, n, to, direction, counters, deadline, idle_timeout)) co_return;
      if (auto wec = co_await to.write(asio::buffer(first.data(), n)); wec) throw boost::system::system_error(wec);
      carried += n;
      if (n < first.size()) continue;
    }
    if (!buffer) buffer = PooledBuffer::acquire_small();
    auto [ec, n] = co_await from.read_some(buffer.buffer());
    if (!took(ec, n, to, direction, counters, deadline, idle_timeout)) co_return;
    if (auto wec = co_await to.write(asio::buffer(buffer.data(), n)); wec) throw boost::system::system_error(wec);
    // A read that fills the buffer says bulk is coming: splice from here.
    carried = n == buffer.capacity() ? splice_after : carried + n;
    if (from.drained()) buffer.release();
  }
  buffer.release();
  co_await splice_pump(from, to, direction, counters, deadline, idle_timeout);
}

asio::awaitable<void> splice_relay(SocketStream& client, SocketStream& upstream, RelayCounters counters,
                                   Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  error_code ec;
  make_non_blocking(client.socket(), ec);
  if (!ec) make_non_blocking(upstream.socket(), ec);
  if (ec) throw boost::system::system_error(ec);
  co_await (copy_then_splice(client, upstream, Direction::up, counters, deadline, idle_timeout) &&
            copy_then_splice(upstream, client, Direction::down, counters, deadline, idle_timeout));
}
}  // namespace

asio::awaitable<void> relay(ProxyStream& client, ProxyStream& upstream, RelayCounters counters,
                            Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  deadline = Clock::now() + idle_timeout;
  auto* plain_client = dynamic_cast<SocketStream*>(&client);
  auto* plain_upstream = dynamic_cast<SocketStream*>(&upstream);
  if (plain_client && plain_upstream) {
    co_await splice_relay(*plain_client, *plain_upstream, counters, deadline, idle_timeout);
    co_return;
  }
  co_await (pump(client, upstream, Direction::up, counters, deadline, idle_timeout) &&
            pump(upstream, client, Direction::down, counters, deadline, idle_timeout));
}

asio::awaitable<error_code> splice_exactly(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, std::uint64_t length,
                                           std::atomic<std::uint64_t>& counted, TrafficMeter& meter,
                                           Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  error_code ec;
  make_non_blocking(from, ec);
  if (!ec) make_non_blocking(to, ec);
  if (ec) co_return ec;
  SplicePipe pipe = SplicePipe::acquire();
  if (!pipe) co_return error_code(EMFILE, boost::system::system_category());
  std::uint64_t left = length;
  std::size_t in_pipe = 0;
  while (left > 0 || in_pipe > 0) {
    if (left > 0) {
      const auto n = ::splice(from.native_handle(), nullptr, pipe.write_fd(), nullptr,
                              static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 20)),
                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n == 0) co_return asio::error::eof;
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        in_pipe += static_cast<std::size_t>(n);
        counted.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        meter.add_down(static_cast<std::uint64_t>(n));
        deadline = Clock::now() + idle_timeout;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        co_return error_code(errno, boost::system::system_category());
      } else if (in_pipe == 0) {
        if (auto [wec] = co_await from.async_wait(asio::socket_base::wait_read, use_tuple); wec) co_return wec;
        continue;
      }
    }
    if (in_pipe > 0) {
      const auto m = ::splice(pipe.read_fd(), nullptr, to.native_handle(), nullptr, in_pipe,
                              SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (m > 0) {
        in_pipe -= static_cast<std::size_t>(m);
      } else if (m < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        co_return error_code(errno, boost::system::system_category());
      } else if (m < 0) {
        if (auto [wec] = co_await to.async_wait(asio::socket_base::wait_write, use_tuple); wec) co_return wec;
      }
    }
  }
  pipe.release(true);
  co_return error_code{};
}

asio::awaitable<void> watchdog(Clock::time_point& deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    if (deadline <= now) co_return;
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;  // the watched work finished first
  }
}

}  // namespace clash

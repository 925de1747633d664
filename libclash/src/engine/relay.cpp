#include "engine/relay.hpp"

#include "engine/buffer_pool.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace clash {

namespace {
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

enum class Direction { up, down };

asio::awaitable<void> pump(ProxyStream& from, ProxyStream& to, Direction direction, RelayCounters counters,
                           Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  PooledBuffer buffer;
  for (;;) {
    if (!buffer) {
      if (auto ec = co_await from.wait_readable(); ec) throw boost::system::system_error(ec);
      buffer = PooledBuffer::acquire();
    }
    auto [ec, n] = co_await from.read_some(buffer.buffer());
    if (ec == asio::error::eof) {
      to.shutdown_send();
      co_return;
    }
    if (ec) throw boost::system::system_error(ec);
    deadline = Clock::now() + idle_timeout;
    if (direction == Direction::up) {
      counters.meter.add_up(n);
      counters.connection.upload.fetch_add(n, std::memory_order_relaxed);
    } else {
      counters.meter.add_down(n);
      counters.connection.download.fetch_add(n, std::memory_order_relaxed);
    }
    if (auto wec = co_await to.write(asio::buffer(buffer.data(), n)); wec) throw boost::system::system_error(wec);
    if (from.drained()) buffer.release();
  }
}
}  // namespace

asio::awaitable<void> relay(ProxyStream& client, ProxyStream& upstream, RelayCounters counters,
                            Clock::time_point& deadline, std::chrono::seconds idle_timeout) {
  deadline = Clock::now() + idle_timeout;
  co_await (pump(client, upstream, Direction::up, counters, deadline, idle_timeout) &&
            pump(upstream, client, Direction::down, counters, deadline, idle_timeout));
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

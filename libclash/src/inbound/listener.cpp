#include "inbound/listener.hpp"

#include "inbound/http_session.hpp"
#include "inbound/incoming_cpu_hint.hpp"
#include "inbound/mixed_session.hpp"
#include "inbound/socks5_session.hpp"
#include "runtime/accept_next.hpp"
#include "runtime/error_funnel.hpp"
#include "transport/relay.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <future>
#include <vector>

#include <sys/socket.h>

namespace clash {

namespace {
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

asio::awaitable<void> dispatch(tcp::socket socket, InboundKind kind, SessionContext context) {
  switch (kind) {
    case InboundKind::http: co_await serve_http(std::move(socket), context); break;
    case InboundKind::socks: co_await serve_socks5(std::move(socket), context); break;
    case InboundKind::mixed: co_await serve_mixed(std::move(socket), context); break;
  }
}

// Ends normally whatever the connection did: "||" waits for its first
// operation to succeed, so a relay ended by a reset would otherwise leave
// the session waiting on its watchdog until the idle deadline.
asio::awaitable<void> guarded(tcp::socket socket, InboundKind kind, SessionContext context) {
  try {
    co_await dispatch(std::move(socket), kind, context);
  } catch (...) {
    const auto e = std::current_exception();
    context.handler.log(log_level_of(e), "connection ended: " + describe(e));
  }
}

// The sessions one accept loop has running, for its IncomingCpuHint.
using SessionCount = std::shared_ptr<std::atomic<std::size_t>>;

asio::awaitable<void> session(tcp::socket socket, tcp::endpoint peer, InboundKind kind, InboundHandler& handler,
                              std::function<void()> close, SessionCount running) {
  struct Ended {
    SessionCount running;
    ~Ended() { running->fetch_sub(1, std::memory_order_relaxed); }
  } ended{std::move(running)};
  auto deadline = std::chrono::steady_clock::now() + handler.timeouts().handshake;
  SessionContext context{handler, std::move(close), deadline, peer};
  co_await (guarded(std::move(socket), kind, context) || watchdog(deadline));
}

// The accept loops of one port still open; the last one to close tells
// Listener::stop.
struct OpenLoops {
  explicit OpenLoops(std::size_t n) : open(n) {}
  std::atomic<std::size_t> open;
  std::promise<void> closed;
};

// Closes the port and tells Listener::stop, however the loop ends.
class ClosedSignal {
 public:
  ClosedSignal(tcp::acceptor& acceptor, std::shared_ptr<OpenLoops> loops)
      : acceptor_(acceptor), loops_(std::move(loops)) {}
  ClosedSignal(const ClosedSignal&) = delete;
  ClosedSignal& operator=(const ClosedSignal&) = delete;
  ~ClosedSignal() {
    error_code ignored;
    acceptor_.close(ignored);
    if (loops_->open.fetch_sub(1) == 1) loops_->closed.set_value();
  }

 private:
  tcp::acceptor& acceptor_;
  std::shared_ptr<OpenLoops> loops_;
};

// One per worker, each with its own SO_REUSEPORT socket on the port: the
// kernel spreads new connections over them, and a connection stays on the
// thread that accepted it (no hand-off, no cross-thread wake-up).
asio::awaitable<void> accept_loop(tcp::acceptor acceptor, int cpu, asio::io_context& io, SessionSet& sessions,
                                  InboundHandler& handler, InboundKind kind, std::shared_ptr<OpenLoops> loops) {
  ClosedSignal signal(acceptor, std::move(loops));
  DescriptorReserve reserve(true, [&handler] {
    handler.log_warning("open files nearly used up: new connections are closed at once until open ones end");
  });
  IncomingCpuHint hint(acceptor.native_handle(), cpu);
  hint.update(0);
  auto running = std::make_shared<std::atomic<std::size_t>>(0);
  while (auto accepted = co_await accept_next(acceptor, io, reserve)) {
    error_code ignored;
    accepted->socket.set_option(tcp::no_delay(true), ignored);
    // Once, here: asio and the relay would otherwise each set it again.
    accepted->socket.native_non_blocking(true, ignored);
    hint.update(running->fetch_add(1, std::memory_order_relaxed) + 1);
    sessions.spawn(accepted->executor, [socket = std::move(accepted->socket), peer = accepted->peer, kind,
                                        &handler, running](std::function<void()> close) mutable {
      return session(std::move(socket), peer, kind, handler, std::move(close), std::move(running));
    });
  }
}

// Whether anything holds the port: the acceptors share it with any socket
// that also asks for SO_REUSEPORT, another copy of this program included, so
// their own bind would not say so.
error_code port_taken(const tcp::endpoint& endpoint) {
  error_code ec;
  if (endpoint.port() == 0) return ec;
  asio::io_context probe_io(1);
  tcp::acceptor probe(probe_io);
  probe.open(endpoint.protocol(), ec);
  if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6()) probe.set_option(asio::ip::v6_only(false), ec);
  if (!ec) probe.bind(endpoint, ec);
  return ec;
}

}  // namespace

std::unique_ptr<Listener> Listener::open(IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                                         InboundKind kind, const asio::ip::address& address, std::uint16_t port,
                                         std::string& error) {
  tcp::endpoint endpoint(address, port);
  error_code ec = port_taken(endpoint);
  std::vector<tcp::acceptor> acceptors;
  for (std::size_t i = 0; i < pool.worker_count() && !ec; ++i) {
    tcp::acceptor& acceptor = acceptors.emplace_back(pool.worker(i));
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
    if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec && endpoint.port() == 0) endpoint.port(acceptor.local_endpoint(ec).port());  // the rest join it
  }
  if (ec) {
    error = "cannot listen on " + address.to_string() + ":" + std::to_string(port) + ": " + ec.message();
    return nullptr;
  }
  auto loops = std::make_shared<OpenLoops>(acceptors.size());
  auto done = loops->closed.get_future();
  std::vector<std::function<void()>> stops;
  for (std::size_t i = 0; i < acceptors.size(); ++i) {
    asio::io_context& io = pool.worker(i);
    // Worker i asks for the connections of CPU i; CPUs beyond the workers
    // are always spread.
    stops.push_back(sessions.spawn(io.get_executor(), [acceptor = std::move(acceptors[i]), cpu = static_cast<int>(i),
                                                       &io, &sessions, &handler, kind,
                                                       loops](std::function<void()>) mutable {
      return accept_loop(std::move(acceptor), cpu, io, sessions, handler, kind, loops);
    }));
  }
  auto stop = [stops = std::move(stops)] {
    for (const auto& s : stops) s();
  };
  return std::make_unique<Listener>(kind, endpoint.port(), std::move(stop), std::move(done));
}

void Listener::stop() {
  if (!stop_) return;
  stop_();
  stop_ = nullptr;
  // The port is free again once this returns, so it can be bound anew at once.
  if (closed_.valid()) closed_.wait_for(std::chrono::seconds(1));
}

}  // namespace clash

#include "inbound/listener.hpp"

#include "engine/accept_next.hpp"
#include "engine/error_funnel.hpp"
#include "engine/relay.hpp"
#include "inbound/http_session.hpp"
#include "inbound/mixed_session.hpp"
#include "inbound/socks5_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <future>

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
  } catch (const boost::system::system_error& e) {
    if (!is_benign(e.code())) context.handler.log_debug(std::string("connection ended: ") + e.what());
  } catch (const std::exception& e) {
    context.handler.log_debug(std::string("connection ended: ") + e.what());
  }
}

asio::awaitable<void> session(tcp::socket socket, InboundKind kind, InboundHandler& handler,
                              std::function<void()> close) {
  auto deadline = std::chrono::steady_clock::now() + handler.timeouts().handshake;
  SessionContext context{handler, std::move(close), deadline};
  co_await (guarded(std::move(socket), kind, context) || watchdog(deadline));
}

// Closes the port and tells Listener::stop, however the loop ends.
class ClosedSignal {
 public:
  ClosedSignal(tcp::acceptor& acceptor, std::shared_ptr<std::promise<void>> closed)
      : acceptor_(acceptor), closed_(std::move(closed)) {}
  ClosedSignal(const ClosedSignal&) = delete;
  ClosedSignal& operator=(const ClosedSignal&) = delete;
  ~ClosedSignal() {
    error_code ignored;
    acceptor_.close(ignored);
    closed_->set_value();
  }

 private:
  tcp::acceptor& acceptor_;
  std::shared_ptr<std::promise<void>> closed_;
};

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, IoPool& pool, SessionSet& sessions,
                                  InboundHandler& handler, InboundKind kind,
                                  std::shared_ptr<std::promise<void>> closed) {
  ClosedSignal signal(acceptor, std::move(closed));
  DescriptorReserve reserve(true, [&handler] {
    handler.log_warning("open files nearly used up: new connections are closed at once until open ones end");
  });
  while (auto accepted = co_await accept_next(acceptor, pool, reserve)) {
    error_code ignored;
    accepted->socket.set_option(tcp::no_delay(true), ignored);
    sessions.spawn(accepted->strand,
                   [socket = std::move(accepted->socket), kind, &handler](std::function<void()> close) mutable {
                     return session(std::move(socket), kind, handler, std::move(close));
                   });
  }
}
}  // namespace

std::unique_ptr<Listener> Listener::open(IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                                         InboundKind kind, const asio::ip::address& address, std::uint16_t port,
                                         std::string& error) {
  auto strand = asio::make_strand(pool.next_worker());
  tcp::acceptor acceptor(strand);
  const tcp::endpoint endpoint(address, port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + address.to_string() + ":" + std::to_string(port) + ": " + ec.message();
    return nullptr;
  }
  const auto bound = acceptor.local_endpoint(ec).port();
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  auto stop = sessions.spawn(strand, [acceptor = std::move(acceptor), &pool, &sessions, &handler, kind,
                                      closed](std::function<void()>) mutable {
    return accept_loop(std::move(acceptor), pool, sessions, handler, kind, closed);
  });
  return std::make_unique<Listener>(kind, bound, std::move(stop), std::move(done));
}

void Listener::stop() {
  if (!stop_) return;
  stop_();
  stop_ = nullptr;
  // The port is free again once this returns, so it can be bound anew at once.
  if (closed_.valid()) closed_.wait_for(std::chrono::seconds(1));
}

}  // namespace clash

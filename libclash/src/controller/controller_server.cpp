/*
 * Listens on the loopback address and answers HTTP requests, with one coroutine for each
 * connection. Opening binds the port and starts an accept loop, which counts every new socket and
 * starts a session for it. A session reads a request, checks access, runs the route and writes the
 * answer, then repeats or hands the connection over to a stream. The loop and its sessions share
 * two counters, which hold the connection and stream limits. The engine is held by reference
 * throughout, so it must outlive these coroutines.
 */
#include "controller/controller_server.hpp"

#include "controller/controller_routes.hpp"
#include "controller/engine_control.hpp"
#include "controller/stream_session.hpp"
#include "runtime/accept_next.hpp"
#include "runtime/error_funnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>

namespace clash {

namespace {
// Awaits return the error code instead of throwing, so a closed or timed-out connection is an
// ordinary way out of the loop.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Counts a session for as long as its coroutine lives.
class SessionSlot {
 public:
  // Does not count up: whoever creates a slot must have incremented the counter first, and the
  // slot only gives that place back.
  explicit SessionSlot(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  // The moved-from pointer is left empty, so however often a slot is passed on, the count falls
  // once.
  SessionSlot(SessionSlot&& other) noexcept : count_(std::move(other.count_)) {}
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;
  SessionSlot& operator=(SessionSlot&&) = delete;
  ~SessionSlot() {
    if (count_) --*count_;
  }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

// Shared pointers, so a session that outlives the accept loop still has a live counter to
// decrement.
struct Counts {
  std::shared_ptr<std::atomic<std::size_t>> sessions = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> streams = std::make_shared<std::atomic<std::size_t>>(0);
};

asio::awaitable<void> session(tcp::socket socket, EngineControl& engine, std::uint16_t port, ControllerLimits limits,
                              Counts counts, SessionSlot slot) {
  // A local is destroyed when the body ends, a parameter only with the coroutine frame. If the
  // coroutine never runs, the parameter still gives the place back.
  const SessionSlot held = std::move(slot);
  const auto idle = limits.idle;
  const controller::StreamLimits stream_limits{limits.stream_queue, limits.stream_interval};
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    // A parser takes one message, so each request needs a new one. The buffer stays outside the
    // loop because it may already hold the start of the next request.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(controller::body_limit);
    // One deadline for the whole request, header and body, not only for the wait until its first
    // byte.
    stream.expires_after(idle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec) break;
    const auto& request = parser.get();
    // Read again for each request, so a changed secret also applies to connections already open.
    const auto secret = engine.secret();
    controller::Reply reply;
    if (auto refusal = controller::check_access(request, secret, port)) {
      reply.response = std::move(*refusal);
    } else {
      reply = co_await controller::handle(engine, request);
      controller::add_cors(request, secret, reply.response);
    }
    if (reply.stream != controller::Stream::none) {
      // Incrementing before comparing keeps two sessions from both taking the last place. With a
      // limit of 16, the 17th client sees 17, gives its place back below and gets a 503.
      if (++*counts.streams <= limits.max_streams) {
        const SessionSlot stream_slot(counts.streams);
        if (beast::websocket::is_upgrade(request)) {
          // The stream is moved away here, so the coroutine must return without reaching the
          // shutdown at the end.
          co_await controller::serve_websocket(std::move(stream), request, engine, reply, stream_limits);
          co_return;
        }
        co_await controller::serve_chunked(stream, engine, reply, stream_limits);
        break;
      }
      --*counts.streams;
      // Every stream client costs a queue and a timer or a log subscription.
      reply.response = controller::error_response(request, http::status::service_unavailable, "too many stream clients");
      controller::add_cors(request, secret, reply.response);
    }
    const bool keep_alive = reply.response.keep_alive();
    // The deadline set before the read may have passed while the route was working, so the write
    // needs its own.
    stream.expires_after(std::chrono::seconds(30));
    auto [wec, wn] = co_await http::async_write(stream, reply.response, use_tuple);
    if (wec || !keep_alive) break;
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, EngineControl& engine, std::uint16_t port, ControllerLimits limits) {
  const Counts counts;
  // The controller may use the last descriptors: it is how the app puts things right.
  DescriptorReserve reserve(false);
  while (auto accepted = co_await accept_next(acceptor, engine.io(), reserve)) {
    // Only this loop increments the counter, so between this check and the increment it can only
    // fall.
    if (*counts.sessions >= limits.max_connections) {
      // Any local program can connect: a flood must not exhaust the engine's descriptors.
      error_code ignored;
      accepted->socket.close(ignored);
      continue;
    }
    // Counted before the session starts, so the next accept already sees it.
    ++*counts.sessions;
    engine.spawn(accepted->executor, session(std::move(accepted->socket), engine, port, limits, counts,
                                             SessionSlot(counts.sessions)));
  }
}
}  // namespace

std::unique_ptr<ControllerServer> ControllerServer::open(EngineControl& engine, std::uint16_t port, ControllerLimits limits,
                                                         std::string& error) {
  auto strand = asio::make_strand(engine.io());
  tcp::acceptor acceptor(strand);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  // On POSIX systems this lets a restarted engine bind while old connections on the port are still
  // in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    error = "controller port " + std::to_string(port) + " is in use by another program; set --controller-port";
    return nullptr;
  }
  if (ec) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " for the controller: " + ec.message();
    return nullptr;
  }
  // With port 0 the system picks a free port, so the real number is read back for the access check
  // and for port().
  const auto bound = acceptor.local_endpoint(ec).port();
  auto stop = engine.spawn(strand, accept_loop(std::move(acceptor), engine, bound, limits));
  return std::make_unique<ControllerServer>(bound, std::move(stop));
}

}  // namespace clash

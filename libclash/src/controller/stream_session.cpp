#include "controller/stream_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <memory>

namespace clash::controller {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Queue = asio::experimental::concurrent_channel<void(error_code, std::string)>;
using Signal = asio::experimental::concurrent_channel<void(error_code)>;

// Fills the client's queue; returns once the client has fallen a full queue behind.
asio::awaitable<void> produce(EngineControl& engine, Reply reply, std::shared_ptr<Queue> queue,
                              std::chrono::steady_clock::duration interval) {
  auto executor = co_await asio::this_coro::executor;
  if (reply.stream == Stream::logs) {
    // The logger calls the sink on its writing thread.
    auto behind = std::make_shared<Signal>(executor, 1);
    const auto subscription =
        engine.subscribe_logs([queue, behind, wanted = reply.log_level](LogLevel level, std::string_view line) {
          if (static_cast<int>(level) > static_cast<int>(wanted)) return;
          if (!queue->try_send(error_code{}, log_message(level, line))) behind->try_send(error_code{});
        });
    co_await behind->async_receive(use_tuple);
    co_return;
  }
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    if (!queue->try_send(error_code{}, stream_message(engine, reply.stream))) co_return;
    next += interval;
    timer.expires_at(next);
    if (auto [ec] = co_await timer.async_wait(use_tuple); ec) co_return;
  }
}

asio::awaitable<void> send_messages(websocket::stream<beast::tcp_stream>& ws, Queue& queue) {
  ws.text(true);
  for (;;) {
    auto [ec, text] = co_await queue.async_receive(use_tuple);
    if (ec) co_return;
    if (auto [wec, n] = co_await ws.async_write(asio::buffer(text), use_tuple); wec) co_return;
  }
}

// Reading answers the client's pings and notices its close.
asio::awaitable<void> read_until_closed(websocket::stream<beast::tcp_stream>& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    if (auto [ec, n] = co_await ws.async_read(buffer, use_tuple); ec) co_return;
    buffer.clear();
  }
}

asio::awaitable<void> send_lines(beast::tcp_stream& stream, Queue& queue) {
  for (;;) {
    auto [ec, text] = co_await queue.async_receive(use_tuple);
    if (ec) co_return;
    text += '\n';
    if (auto [wec, n] = co_await asio::async_write(stream, beast::http::make_chunk(asio::buffer(text)), use_tuple); wec)
      co_return;
  }
}

// A plain HTTP client sends nothing more; reading notices when it goes away.
asio::awaitable<void> read_until_closed(beast::tcp_stream& stream) {
  std::array<char, 512> sink{};
  for (;;) {
    if (auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple); ec) co_return;
  }
}

}  // namespace

asio::awaitable<void> serve_websocket(beast::tcp_stream stream, const Request& request, EngineControl& engine,
                                      const Reply& reply, StreamLimits limits) {
  stream.expires_never();  // the WebSocket's own time-outs take over
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = true;  // a client that stops answering is dropped
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& r) { r.set(beast::http::field::server, "tavro-clash"); }));
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) co_return;
  auto queue = std::make_shared<Queue>(co_await asio::this_coro::executor, limits.queue);
  co_await (produce(engine, reply, queue, limits.interval) || send_messages(ws, *queue) || read_until_closed(ws));
}

asio::awaitable<void> serve_chunked(beast::tcp_stream& stream, EngineControl& engine, const Reply& reply,
                                    StreamLimits limits) {
  namespace http = beast::http;
  http::response<http::empty_body> head{reply.response.result(), reply.response.version()};
  for (const auto& field : reply.response.base()) head.set(field.name_string(), field.value());
  head.chunked(true);
  head.keep_alive(false);
  http::response_serializer<http::empty_body> serializer{head};
  stream.expires_after(std::chrono::seconds(30));
  if (auto [ec, n] = co_await http::async_write_header(stream, serializer, use_tuple); ec) co_return;
  // A stalled client fills its queue and is dropped; no time-out is needed.
  stream.expires_never();
  auto queue = std::make_shared<Queue>(co_await asio::this_coro::executor, limits.queue);
  co_await (produce(engine, reply, queue, limits.interval) || send_lines(stream, *queue) || read_until_closed(stream));
}

}  // namespace clash::controller

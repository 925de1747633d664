#include "inbound/http_session.hpp"

#include "inbound/http_proxy_request.hpp"
#include "runtime/buffer_pool.hpp"
#include "transport/relay.hpp"
#include "transport/socket_stream.hpp"
#include "transport/stream_adapter.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <vector>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t header_limit = 64 * 1024;

asio::awaitable<error_code> send_text(tcp::socket& socket, std::string_view text) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), use_tuple);
  co_return ec;
}

std::string_view status_text(int status) {
  switch (status) {
    case 400: return "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    case 403: return "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    case 407:
      return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tavro\"\r\n"
             "Connection: close\r\nContent-Length: 0\r\n\r\n";
    case 502: return "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    case 504: return "HTTP/1.1 504 Gateway Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    default: return "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  }
}

// The answer to a request whose connection could not be opened.
int status_for(DialFailure failure) {
  switch (failure) {
    case DialFailure::rejected: return 403;
    case DialFailure::timed_out: return 504;
    default: return 502;
  }
}

// Copies one message whose head is already in parser, body streamed through
// a pooled buffer (the shape of Beast's relay example).
template <bool isRequest, class In, class Out>
asio::awaitable<error_code> forward_message(In& in, beast::flat_buffer& buffer, http::parser<isRequest, http::buffer_body>& parser,
                                            Out& out, std::atomic<std::uint64_t>& counted, TrafficMeter& meter,
                                            Clock::time_point& deadline, std::chrono::seconds idle) {
  http::serializer<isRequest, http::buffer_body> serializer{parser.get()};
  PooledBuffer chunk = PooledBuffer::acquire();
  do {
    if (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = PooledBuffer::size;
      auto [ec, n] = co_await http::async_read(in, buffer, parser, use_tuple);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return ec;
      const auto got = PooledBuffer::size - parser.get().body().size;
      parser.get().body().size = got;
      parser.get().body().data = chunk.data();
      parser.get().body().more = !parser.is_done();
      counted.fetch_add(got, std::memory_order_relaxed);
      if constexpr (isRequest) meter.add_up(got); else meter.add_down(got);
      deadline = Clock::now() + idle;
    } else {
      parser.get().body().data = nullptr;
      parser.get().body().size = 0;
      parser.get().body().more = false;
    }
    auto [wec, wn] = co_await http::async_write(out, serializer, use_tuple);
    if (wec == http::error::need_buffer) wec = {};
    if (wec) co_return wec;
  } while (!parser.is_done() && !serializer.is_done());
  co_return error_code{};
}

// A response body of known length (the usual download) goes on as raw bytes,
// without the parser and serializer in between: same bytes, far less work.
asio::awaitable<error_code> forward_sized_response(ProxyStream& origin, beast::flat_buffer& buffer,
                                                   http::response_parser<http::buffer_body>& parser, tcp::socket& client,
                                                   std::uint64_t length, std::atomic<std::uint64_t>& counted,
                                                   TrafficMeter& meter, Clock::time_point& deadline,
                                                   std::chrono::seconds idle) {
  http::response_serializer<http::buffer_body> serializer{parser.get()};
  parser.get().body().data = nullptr;
  parser.get().body().size = 0;
  parser.get().body().more = false;
  auto [hec, hn] = co_await http::async_write_header(client, serializer, use_tuple);
  if (hec) co_return hec;
  std::uint64_t left = length;
  const auto early = buffer.data();
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(early.size(), left));
  if (take > 0) {
    auto [ec, n] = co_await asio::async_write(client, asio::buffer(early.data(), take), use_tuple);
    if (ec) co_return ec;
    buffer.consume(take);
    left -= take;
    counted.fetch_add(take, std::memory_order_relaxed);
    meter.add_down(take);
  }
  if (auto* plain = dynamic_cast<SocketStream*>(&origin); plain && !plain->has_pending() && left > 0)
    co_return co_await splice_exactly(plain->socket(), client, left, counted, meter, deadline, idle);
  PooledBuffer chunk = PooledBuffer::acquire();
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, PooledBuffer::size));
    auto [ec, n] = co_await origin.read_some(asio::buffer(chunk.data(), want));
    if (ec) co_return ec == asio::error::eof ? error_code(http::error::partial_message) : ec;
    auto [wec, wn] = co_await asio::async_write(client, asio::buffer(chunk.data(), n), use_tuple);
    if (wec) co_return wec;
    left -= n;
    counted.fetch_add(n, std::memory_order_relaxed);
    meter.add_down(n);
    deadline = Clock::now() + idle;
  }
  co_return error_code{};
}

// A message head, one stream read per co_await. Beast's async_read_header
// reads in a loop inside one operation, and a watchdog's cancellation that
// lands while one of those reads is completing is lost there: a peer that
// dribbles its head then outlived the session's deadline. The coroutine's own
// co_await sees a cancellation however it landed.
template <class Stream, bool isRequest>
asio::awaitable<error_code> read_head(Stream& stream, beast::flat_buffer& buffer,
                                      http::parser<isRequest, http::buffer_body>& parser) {
  for (;;) {
    while (buffer.size() > 0) {
      error_code ec;
      const auto used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) break;
      if (ec || parser.is_header_done()) co_return ec;
      if (used == 0) break;
    }
    const auto size = beast::read_size(buffer, 65536);
    if (size == 0) co_return http::error::buffer_overflow;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(size), use_tuple);
    buffer.commit(n);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      error_code eof_ec;
      parser.put_eof(eof_ec);
      co_return eof_ec ? eof_ec : error_code(http::error::partial_message);
    }
    if (ec) co_return ec;
  }
}

struct Upstream {
  std::string key;  // host:port it goes to
  OpenedConnection connection;
};

ConnectionMetadata metadata_for(tcp::socket& socket, const tcp::endpoint& peer,
                                const http_inbound::Authority& authority) {
  ConnectionMetadata m;
  error_code ec;
  const auto remote = peer.port() != 0 ? peer : socket.remote_endpoint(ec);
  if (!ec) {
    m.src_ip = remote.address();
    m.src_port = remote.port();
  }
  m.dst_port = authority.port;
  auto ip = asio::ip::make_address(authority.host, ec);
  if (!ec) {
    m.dst_ip = ip;
  } else {
    m.host = authority.host;
  }
  return m;
}

bool authorized(const http::request_header<>& header, InboundHandler& handler) {
  if (!handler.needs_auth()) return true;
  auto value = header[http::field::proxy_authorization];
  auto credentials = http_inbound::parse_basic(std::string_view(value.data(), value.size()));
  return credentials && handler.authenticate(credentials->username, credentials->password);
}

asio::awaitable<void> tunnel(tcp::socket socket, beast::flat_buffer& buffer, const http_inbound::Authority& authority,
                             SessionContext& context) {
  auto opened = co_await context.handler.open(metadata_for(socket, context.peer, authority), "HTTPS", context.close);
  if (!opened.stream) {
    co_await send_text(socket, status_text(status_for(opened.failure)));
    co_return;
  }
  if (co_await send_text(socket, "HTTP/1.1 200 Connection established\r\n\r\n")) co_return;
  // Bytes the client sent right after the CONNECT head (e.g. a TLS hello).
  const auto early = buffer.data();
  std::vector<std::uint8_t> pending(static_cast<const std::uint8_t*>(early.data()),
                                    static_cast<const std::uint8_t*>(early.data()) + early.size());
  SocketStream client(std::move(socket), std::move(pending));
  co_await relay(client, *opened.stream, RelayCounters{context.handler.meter(), *opened.tracked}, context.deadline,
                 context.handler.timeouts().idle);
}
}  // namespace

asio::awaitable<void> serve_http(tcp::socket socket, SessionContext context) {
  beast::flat_buffer buffer(header_limit + 4096);
  Upstream upstream;
  auto& handler = context.handler;
  const auto timeouts = handler.timeouts();
  for (;;) {
    http::request_parser<http::buffer_body> request;
    request.header_limit(header_limit);
    request.body_limit(boost::none);
    context.deadline = Clock::now() + (upstream.connection.stream ? timeouts.idle : timeouts.handshake);
    const auto rec = co_await read_head(socket, buffer, request);
    if (rec) {
      if (rec != http::error::end_of_stream && rec != asio::error::eof && rec != asio::error::operation_aborted &&
          rec != asio::error::connection_reset)
        co_await send_text(socket, status_text(400));
      co_return;
    }
    auto& header = request.get();
    if (!authorized(header, handler)) {
      co_await send_text(socket, status_text(407));
      co_return;
    }

    if (header.method() == http::verb::connect) {
      auto authority = http_inbound::parse_authority(header.target(), std::nullopt);
      if (!authority) {
        co_await send_text(socket, status_text(400));
        co_return;
      }
      upstream.connection.reset();
      co_await tunnel(std::move(socket), buffer, *authority, context);
      co_return;
    }

    auto target = http_inbound::parse_absolute_target(header.target());
    if (!target) {
      co_await send_text(socket, status_text(400));
      co_return;
    }
    const std::string key = target->authority.host + ":" + std::to_string(target->authority.port);
    if (!upstream.connection.stream || upstream.key != key) {
      upstream.connection.reset();
      upstream.connection =
          co_await handler.open(metadata_for(socket, context.peer, target->authority), "HTTP", context.close);
      upstream.key = key;
      if (!upstream.connection.stream) {
        co_await send_text(socket, status_text(status_for(upstream.connection.failure)));
        co_return;
      }
    }
    const bool client_keep_alive = header.keep_alive();
    const bool is_head = header.method() == http::verb::head;
    if (header[http::field::expect] == "100-continue") {
      // Answered here so the client does not wait on a body we are waiting for.
      header.erase(http::field::expect);
      if (co_await send_text(socket, "HTTP/1.1 100 Continue\r\n\r\n")) co_return;
    }
    http_inbound::prepare_for_origin(header, *target);

    auto& tracked = *upstream.connection.tracked;
    StreamAdapter origin(*upstream.connection.stream);
    context.deadline = Clock::now() + timeouts.idle;
    if (auto ec = co_await forward_message(socket, buffer, request, origin, tracked.upload, handler.meter(),
                                           context.deadline, timeouts.idle);
        ec)
      co_return;

    beast::flat_buffer origin_buffer;
    bool origin_keep_alive = false;
    for (;;) {
      http::response_parser<http::buffer_body> response;
      response.header_limit(header_limit);
      response.body_limit(boost::none);
      if (is_head) response.skip(true);
      const auto hec = co_await read_head(origin, origin_buffer, response);
      if (hec) {
        co_await send_text(socket, status_text(502));
        co_return;
      }
      const int status = response.get().result_int();
      origin_keep_alive = response.get().keep_alive();
      if (status == 101) {
        // An upgrade: from here on both sides speak their own protocol.
        http::response_serializer<http::buffer_body> head{response.get()};
        response.get().body().data = nullptr;
        response.get().body().size = 0;
        response.get().body().more = false;
        if (auto [wec, wn] = co_await http::async_write_header(socket, head, use_tuple); wec) co_return;
        const auto early = origin_buffer.data();
        std::vector<std::uint8_t> pending_down(static_cast<const std::uint8_t*>(early.data()),
                                               static_cast<const std::uint8_t*>(early.data()) + early.size());
        if (!pending_down.empty()) {
          auto [dec, dn] = co_await asio::async_write(socket, asio::buffer(pending_down), use_tuple);
          if (dec) co_return;
        }
        const auto up_early = buffer.data();
        std::vector<std::uint8_t> pending_up(static_cast<const std::uint8_t*>(up_early.data()),
                                             static_cast<const std::uint8_t*>(up_early.data()) + up_early.size());
        SocketStream client(std::move(socket), std::move(pending_up));
        co_await relay(client, *upstream.connection.stream, RelayCounters{handler.meter(), tracked}, context.deadline,
                       timeouts.idle);
        co_return;
      }
      const auto length = response.content_length();
      const bool sized = length && !is_head && !response.chunked() && status >= 200 && status != 204 && status != 304;
      error_code forwarded;
      if (sized) {
        forwarded = co_await forward_sized_response(*upstream.connection.stream, origin_buffer, response, socket,
                                                    *length, tracked.download, handler.meter(), context.deadline,
                                                    timeouts.idle);
      } else {
        forwarded = co_await forward_message(origin, origin_buffer, response, socket, tracked.download,
                                             handler.meter(), context.deadline, timeouts.idle);
      }
      if (forwarded) co_return;
      if (status >= 200 || status < 100) break;  // 1xx interim answers precede the real one
    }
    if (!origin_keep_alive) upstream.connection.reset();
    // An answer without keep-alive (HTTP/1.0, `Connection: close`, a body the
    // origin's close ends) tells the client the connection ends with it: the
    // client waits for that close before it takes the body as whole.
    if (!client_keep_alive || !origin_keep_alive) {
      error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace clash

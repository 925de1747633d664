#include "outbound/transport_dialer.hpp"

#include "outbound/socket_stream.hpp"
#include "outbound/tcp_connect.hpp"
#include "outbound/socket_tls_stream.hpp"
#include "outbound/websocket_stream.hpp"
#include "proto/websocket_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;

std::string host_header(const TransportSettings& s) {
  const auto& name = s.sni.empty() ? s.server : s.sni;
  const bool ipv6 = name.find(':') != std::string::npos;
  const auto host = ipv6 ? "[" + name + "]" : name;
  const bool default_port = s.port == (s.tls ? 443 : 80);
  return default_port ? host : host + ":" + std::to_string(s.port);
}

asio::awaitable<DialResult> upgrade(std::unique_ptr<ProxyStream> stream, const TransportSettings& s) {
  const auto key = proto::generate_websocket_key();
  const auto request = proto::generate_websocket_request(host_header(s), s.ws_path, key, s.ws_headers);
  if (request.empty()) co_return DialResult{nullptr, "websocket: bad path or header"};
  if (auto ec = co_await stream->write(asio::buffer(request)); ec)
    co_return DialResult{nullptr, "websocket request: " + ec.message()};
  std::vector<std::uint8_t> answer;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    auto parsed = proto::parse_websocket_response(answer, key);
    if (parsed.status == proto::DecodeStatus::invalid) co_return DialResult{nullptr, "websocket: " + parsed.error};
    if (parsed.status == proto::DecodeStatus::ok) {
      std::vector<std::uint8_t> rest(answer.begin() + static_cast<std::ptrdiff_t>(parsed.consumed), answer.end());
      co_return DialResult{std::make_unique<WebSocketStream>(std::move(stream), std::move(rest)), {}};
    }
    auto [ec, n] = co_await stream->read_some(asio::buffer(chunk));
    if (ec) co_return DialResult{nullptr, "websocket answer: " + ec.message()};
    answer.insert(answer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

asio::awaitable<DialResult> layers(asio::ip::tcp::socket socket, const TransportSettings& s, DialContext& context) {
  std::unique_ptr<ProxyStream> stream;
  if (s.tls) {
    auto tls = std::make_unique<SocketTlsStream>(std::move(socket), context.tls);
    const auto& name = s.sni.empty() ? s.server : s.sni;
    if (auto ec = co_await tls->handshake(name, !s.skip_cert_verify, s.alpn); ec)
      co_return DialResult{nullptr, "TLS: " + ec.message()};
    stream = std::move(tls);
  } else {
    stream = std::make_unique<SocketStream>(std::move(socket));
  }
  if (s.websocket) co_return co_await upgrade(std::move(stream), s);
  co_return DialResult{std::move(stream), {}};
}
}  // namespace

asio::awaitable<DialResult> dial_transport(asio::any_io_executor executor, const TransportSettings& settings,
                                           DialContext& context) {
  auto [ec, socket] =
      co_await connect_tcp(executor, settings.server, std::nullopt, settings.port, context.connect_timeout, context.dns,
                  context.connect_filter(false), context.interface_name);
  if (ec)
    co_return DialResult{nullptr,
                         "connect " + settings.server + ":" + std::to_string(settings.port) + ": " + ec.message()};
  if (!settings.tls && !settings.websocket)
    co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
  asio::steady_timer timer(executor, context.connect_timeout);
  auto result = co_await (layers(std::move(socket), settings, context) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return DialResult{nullptr, "handshake timed out"};
  co_return std::move(std::get<0>(result));
}

}  // namespace clash

#include "outbound/transport_dialer.hpp"

#include "dns/dns_resolver.hpp"
#include "proto/websocket_frame.hpp"
#include "transport/h2_stream.hpp"
#include "transport/mux_cool_stream.hpp"
#include "transport/obfs_http_stream.hpp"
#include "transport/obfs_tls_stream.hpp"
#include "transport/socket_stream.hpp"
#include "transport/socket_tls_stream.hpp"
#include "transport/tcp_connect.hpp"
#include "transport/websocket_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/rand.h>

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

// One of the node's hosts for each connection, as HTTP/2 clients of this
// transport spread their requests.
std::string h2_authority(const TransportSettings& s) {
  if (s.h2_hosts.empty()) return s.sni.empty() ? s.server : s.sni;
  unsigned pick = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&pick), sizeof pick);
  return s.h2_hosts[pick % s.h2_hosts.size()];
}

std::string obfs_host_header(const TransportSettings& s) {
  return s.port == 80 ? s.obfs_host : s.obfs_host + ":" + std::to_string(s.port);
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
    if (parsed.status == proto::DecodeStatus::invalid)
      co_return DialResult{nullptr, "websocket: " + parsed.error, DialFailure::protocol};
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
    const auto alpn = s.h2 && s.alpn.empty() ? std::vector<std::string>{"h2"} : s.alpn;
    if (auto ec = co_await tls->handshake(name, !s.skip_cert_verify, alpn); ec)
      co_return DialResult{nullptr, "TLS: " + ec.message(), DialFailure::tls};
    stream = std::move(tls);
  } else {
    stream = std::make_unique<SocketStream>(std::move(socket));
  }
  if (s.h2) {
    auto [h2, error] = co_await H2Stream::open(std::move(stream), h2_authority(s), s.h2_path);
    const auto failure = h2 ? DialFailure::general : DialFailure::protocol;
    co_return DialResult{std::move(h2), std::move(error), failure};
  }
  if (s.websocket) {
    auto upgraded = co_await upgrade(std::move(stream), s);
    if (upgraded.stream && s.mux_cool) upgraded.stream = std::make_unique<MuxCoolStream>(std::move(upgraded.stream));
    co_return upgraded;
  }
  if (s.obfs == ObfsMode::http) {
    co_return DialResult{std::make_unique<ObfsHttpStream>(std::move(stream), obfs_host_header(s)), {}};
  }
  if (s.obfs == ObfsMode::tls)
    co_return DialResult{std::make_unique<ObfsTlsStream>(std::move(stream), s.obfs_host), {}};
  co_return DialResult{std::move(stream), {}};
}
}  // namespace

TransportSettings node_transport(const ProxyConfig& c) {
  TransportSettings t;
  t.server = c.server;
  t.port = c.port;
  t.tls = c.tls;
  t.skip_cert_verify = c.skip_cert_verify;
  t.sni = c.sni;
  t.alpn = c.alpn;
  t.websocket = c.network == "ws";
  t.ws_path = c.ws_path;
  t.ws_headers = c.ws_headers;
  t.h2 = c.network == "h2";
  t.h2_hosts = c.h2_hosts;
  t.h2_path = c.h2_path;
  return t;
}

TransportSettings shadowsocks_transport(const ProxyConfig& c) {
  TransportSettings t;
  t.server = c.server;
  t.port = c.port;
  if (c.plugin == ShadowsocksPlugin::obfs) {
    t.obfs = c.plugin_mode == "tls" ? ObfsMode::tls : ObfsMode::http;
    t.obfs_host = c.plugin_host;
  } else if (c.plugin == ShadowsocksPlugin::v2ray) {
    t.tls = c.plugin_tls;
    t.skip_cert_verify = c.plugin_skip_cert_verify;
    t.sni = c.plugin_host;
    t.websocket = true;
    t.mux_cool = true;
    t.ws_path = c.plugin_path;
    if (!c.plugin_host.empty()) t.ws_headers = {{"Host", c.plugin_host}};
  }
  return t;
}

asio::awaitable<DialResult> dial_transport(asio::any_io_executor executor, const TransportSettings& settings,
                                           DialContext& context) {
  auto [ec, socket] =
      co_await connect_tcp(executor, settings.server, std::nullopt, settings.port, context.connect_timeout, context.dns,
                  context.connect_filter(false), context.interface_name);
  if (ec)
    co_return DialResult{nullptr,
                         "connect " + settings.server + ":" + std::to_string(settings.port) + ": " + ec.message()};
  if (!settings.tls && !settings.websocket && !settings.h2 && settings.obfs == ObfsMode::none)
    co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
  asio::steady_timer timer(executor, context.connect_timeout);
  auto result = co_await (layers(std::move(socket), settings, context) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return DialResult{nullptr, "handshake timed out"};
  co_return std::move(std::get<0>(result));
}

}  // namespace clash

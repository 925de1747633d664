#include "outbound/http_proxy.hpp"

#include "dns/dns_resolver.hpp"
#include "proto/http_connect_messages.hpp"
#include "transport/prefixed_stream.hpp"
#include "transport/socket_stream.hpp"
#include "transport/tcp_connect.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
constexpr std::size_t max_head = 16 * 1024;

struct Tunnel {
  std::string error;
  std::unique_ptr<ProxyStream> stream;
  DialFailure failure = DialFailure::general;
};

asio::awaitable<Tunnel> open_tunnel(std::unique_ptr<ProxyStream> stream, const HttpProxySettings& settings,
                                    const Destination& dst, DialContext& context) {
  if (settings.tls) {
    auto tls = std::make_unique<TlsStream>(std::move(stream), context.tls);
    const auto& name = settings.sni.empty() ? settings.server : settings.sni;
    if (auto ec = co_await tls->handshake(name, !settings.skip_cert_verify); ec)
      co_return Tunnel{"http proxy TLS: " + ec.message(), nullptr, DialFailure::tls};
    stream = std::move(tls);
  }
  const auto request = http_connect::make_request(dst.request_host(), dst.port,
                                                  settings.username, settings.password);
  if (auto ec = co_await stream->write(asio::buffer(request)); ec)
    co_return Tunnel{"http proxy request: " + ec.message(), nullptr};
  std::string head;
  std::array<char, 2048> chunk{};
  for (;;) {
    if (auto end = http_connect::head_end(head)) {
      const auto status = http_connect::parse_status(head);
      if (!status) co_return Tunnel{"http proxy: malformed response", nullptr, DialFailure::protocol};
      if (*status != 200)
        co_return Tunnel{"http proxy answered " + std::to_string(*status), nullptr, DialFailure::protocol};
      if (*end < head.size()) {
        std::vector<std::uint8_t> rest(head.begin() + static_cast<std::ptrdiff_t>(*end), head.end());
        stream = std::make_unique<PrefixedStream>(std::move(stream), std::move(rest));
      }
      co_return Tunnel{{}, std::move(stream)};
    }
    if (head.size() > max_head) co_return Tunnel{"http proxy: response head too large", nullptr, DialFailure::protocol};
    auto [ec, n] = co_await stream->read_some(asio::buffer(chunk));
    if (ec) co_return Tunnel{"http proxy response: " + ec.message(), nullptr};
    head.append(chunk.data(), n);
  }
}
}  // namespace

HttpProxy::HttpProxy(std::string name, HttpProxySettings settings)
    : Proxy(std::move(name)), settings_(std::move(settings)) {}

asio::awaitable<DialResult> HttpProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                            DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] =
      co_await connect_tcp(executor, settings_.server, std::nullopt, settings_.port, context.connect_timeout, context.dns,
                  context.connect_filter(false), context.interface_name);
  if (ec)
    co_return DialResult{nullptr, "connect " + settings_.server + ":" + std::to_string(settings_.port) + ": " + ec.message()};
  asio::steady_timer timer(executor, context.connect_timeout);
  auto result = co_await (open_tunnel(std::make_unique<SocketStream>(std::move(socket)), settings_, dst, context) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return DialResult{nullptr, "http proxy handshake timed out"};
  auto& tunnel = std::get<0>(result);
  if (!tunnel.error.empty()) co_return DialResult{nullptr, tunnel.error, tunnel.failure};
  co_return DialResult{std::move(tunnel.stream), {}};
}

}  // namespace clash

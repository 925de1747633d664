#include "group/latency_probe.hpp"

#include "dns/dns_resolver.hpp"
#include "proto/http_connect_messages.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <charconv>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

asio::awaitable<int> probe(asio::any_io_executor executor, Proxy& proxy, TestUrl url,
                           std::shared_ptr<asio::ssl::context> tls, std::chrono::milliseconds timeout,
                           std::shared_ptr<DnsResolver> dns) {
  const auto start = Clock::now();
  DialContext context;
  context.connect_timeout = timeout;
  context.tls = tls;
  // The resolver knows the device our own sockets stay on while TUN takes the default route.
  if (dns) context.interface_name = dns->interface();
  context.dns = std::move(dns);
  // A named destination: GCC 12 destroys brace-initialised temporaries of a
  // co_await expression twice.
  const Destination destination{url.host, std::nullopt, url.port};
  auto dialed = co_await proxy.dial(executor, destination, context);
  if (!dialed.stream) co_return -1;
  std::unique_ptr<ProxyStream> stream = std::move(dialed.stream);
  if (url.https) {
    auto secured = std::make_unique<TlsStream>(std::move(stream), tls);
    if (auto ec = co_await secured->handshake(url.host, true); ec) co_return -1;
    stream = std::move(secured);
  }
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.https ? 443 : 80)) host += ":" + std::to_string(url.port);
  const std::string request = "GET " + url.target + " HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: tavro-clash\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  if (auto ec = co_await stream->write(asio::buffer(request)); ec) co_return -1;
  std::string head;
  std::array<char, 1024> chunk{};
  while (head.find("\r\n") == std::string::npos) {
    if (head.size() > 8192) co_return -1;
    auto [ec, n] = co_await stream->read_some(asio::buffer(chunk));
    if (ec) co_return -1;
    head.append(chunk.data(), n);
  }
  stream->close();
  if (!http_connect::parse_status(head)) co_return -1;
  // A success under a millisecond must not read as the 0 that marks a failure.
  co_return std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
}
}  // namespace

std::optional<TestUrl> parse_test_url(std::string_view url) {
  TestUrl out;
  if (url.starts_with("http://")) {
    url.remove_prefix(7);
    out.port = 80;
  } else if (url.starts_with("https://")) {
    url.remove_prefix(8);
    out.https = true;
    out.port = 443;
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    auto rest = url.substr(slash);
    rest = rest.substr(0, rest.find('#'));
    out.target = rest.starts_with("?") ? "/" + std::string(rest) : std::string(rest);
    if (out.target.empty()) out.target = "/";
  }
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  if (!port_text.empty() || authority.ends_with(":")) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  return out;
}

asio::awaitable<int> measure_delay(asio::any_io_executor executor, Proxy& proxy, std::string url,
                                   std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                   std::shared_ptr<DnsResolver> dns) {
  auto parsed = parse_test_url(url);
  int delay = -1;
  if (parsed) {
    asio::steady_timer timer(executor, timeout);
    auto result = co_await (probe(executor, proxy, std::move(*parsed), tls, timeout, dns) || timer.async_wait(use_tuple));
    if (result.index() == 0) delay = std::get<0>(result);
  }
  proxy.record_delay(delay);
  co_return delay;
}

namespace {
asio::awaitable<void> measure_in_slot(asio::any_io_executor executor, std::shared_ptr<ProbeSlots> slots, Proxy& proxy,
                                      std::string url, std::chrono::milliseconds timeout,
                                      std::shared_ptr<asio::ssl::context> tls, std::shared_ptr<DnsResolver> dns) {
  auto slot = co_await slots->take();
  if (!slot) co_return;
  co_await measure_delay(executor, proxy, std::move(url), timeout, std::move(tls), std::move(dns));
}
}  // namespace

asio::awaitable<void> check_group(asio::any_io_executor executor, CheckedGroup& group, std::shared_ptr<ProbeSlots> slots,
                                  std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns) {
  using Op = decltype(asio::co_spawn(executor, measure_in_slot(executor, slots, group, "", timeout, tls, dns),
                                     asio::deferred));
  std::vector<Op> ops;
  for (const auto& member : group.members()) {
    ops.push_back(asio::co_spawn(
        executor, measure_in_slot(executor, slots, *member, group.health_check().url, timeout, tls, dns),
        asio::deferred));
  }
  if (!ops.empty()) {
    co_await asio::experimental::make_parallel_group(std::move(ops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }
  group.update();
}

}  // namespace clash

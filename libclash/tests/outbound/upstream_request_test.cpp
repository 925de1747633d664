// What a SOCKS5 or HTTP upstream node is asked to connect to, for each form a
// destination takes by the time it is dialed.

#include "outbound/http_proxy.hpp"
#include "outbound/socks5_proxy.hpp"
#include "support/recording_upstream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace clash {
namespace {

using test::RecordingUpstream;

// The stream that comes back belongs to io, which must outlive it.
DialResult dial(asio::io_context& io, Proxy& proxy, const Destination& dst) {
  DialContext context;
  DialResult result;
  asio::co_spawn(io, proxy.dial(io.get_executor(), dst, context),
                 [&](std::exception_ptr e, DialResult r) {
                   if (e) std::rethrow_exception(e);
                   result = std::move(r);
                 });
  io.run();
  return result;
}

std::unique_ptr<Proxy> node(RecordingUpstream::Protocol protocol, std::uint16_t port) {
  if (protocol == RecordingUpstream::Protocol::socks5)
    return std::make_unique<Socks5Proxy>("up", "127.0.0.1", port, "", "");
  return std::make_unique<HttpProxy>("up", HttpProxySettings{"127.0.0.1", port, "", "", false, false, ""});
}

TEST(UpstreamRequest, NodesAreAskedForTheNameTheClientGave) {
  using P = RecordingUpstream::Protocol;
  const auto v4 = asio::ip::make_address("127.0.0.1");
  const auto v6 = asio::ip::make_address("::1");
  struct Case {
    const char* name;
    P protocol;
    Destination destination;
    std::string received;
  } cases[] = {
      {"socks5, a name", P::socks5, {"example.test", std::nullopt, 80}, "domain example.test 80"},
      {"socks5, a name an IP rule resolved", P::socks5, {"example.test", v4, 80}, "domain example.test 80"},
      {"socks5, an IPv4 address", P::socks5, {"127.0.0.1", v4, 443}, "ipv4 127.0.0.1 443"},
      {"socks5, an IPv6 address", P::socks5, {"::1", v6, 443}, "ipv6 ::1 443"},
      {"http, a name", P::http, {"example.test", std::nullopt, 80}, "CONNECT example.test:80 HTTP/1.1"},
      {"http, a name an IP rule resolved", P::http, {"example.test", v4, 80}, "CONNECT example.test:80 HTTP/1.1"},
      {"http, an IPv4 address", P::http, {"127.0.0.1", v4, 443}, "CONNECT 127.0.0.1:443 HTTP/1.1"},
      {"http, an IPv6 address", P::http, {"::1", v6, 443}, "CONNECT [::1]:443 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    RecordingUpstream upstream(c.protocol, c.protocol == P::socks5 ? 0 : 200);
    auto proxy = node(c.protocol, upstream.port());
    asio::io_context io;
    const auto result = dial(io, *proxy, c.destination);
    EXPECT_TRUE(result.stream) << c.name << ": " << result.error;
    EXPECT_EQ(upstream.requests(), std::vector<std::string>{c.received}) << c.name;
  }
}

}  // namespace
}  // namespace clash

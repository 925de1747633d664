#include "outbound/direct_proxy.hpp"

#include "dns/dns_resolver.hpp"
#include "outbound/direct_packet_session.hpp"
#include "outbound/socket_stream.hpp"
#include "outbound/tcp_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

using namespace asio::experimental::awaitable_operators;

asio::awaitable<DialResult> DirectProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  auto ip = dst.ip;
  if (!ip && context.dns) {
    asio::steady_timer timer(executor, context.connect_timeout);
    auto found = co_await (context.dns->resolve(dst.host) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (found.index() == 1 || std::get<0>(found).empty())
      co_return DialResult{nullptr, "cannot resolve " + dst.host};
    ip = std::get<0>(found).front();
  }
  auto [ec, socket] = co_await connect_tcp(executor, dst.host, ip, dst.port, context.connect_timeout);
  if (ec) co_return DialResult{nullptr, "connect " + dst.host + ":" + std::to_string(dst.port) + ": " + ec.message()};
  co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
}

asio::awaitable<PacketDialResult> DirectProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                       DialContext& context) {
  context.chains.push_back(name());
  error_code ec;
  auto ip = first.ip ? *first.ip : asio::ip::make_address(first.host, ec);
  if (ec) {
    // A name: the socket takes the family of the address it resolves to.
    UdpEndpointResolver resolver(executor, context.dns);
    auto [rec, endpoint] = co_await resolver.resolve(proto::SocksAddress::from_host(first.host, first.port));
    if (rec) co_return PacketDialResult{nullptr, "cannot resolve " + first.host};
    ip = endpoint.address();
  }
  co_return PacketDialResult{
      std::make_unique<DirectPacketSession>(executor, ip.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(),
                                            context.dns),
      {}};
}

}  // namespace clash

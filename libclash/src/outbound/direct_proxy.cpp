#include "outbound/direct_proxy.hpp"

#include "dns/dns_resolver.hpp"
#include "outbound/direct_packet_session.hpp"
#include "transport/socket_stream.hpp"
#include "transport/tcp_connect.hpp"

namespace clash {

asio::awaitable<DialResult> DirectProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] = co_await connect_tcp(executor, dst.host, dst.ip, dst.port, context.connect_timeout, context.dns,
                                            context.connect_filter(true), context.interface_name);
  if (ec == asio::error::host_not_found)
    co_return DialResult{nullptr, "cannot resolve " + dst.host, DialFailure::host_unreachable};
  if (ec)
    co_return DialResult{nullptr, "connect " + dst.host + ":" + std::to_string(dst.port) + ": " + ec.message(),
                         dial_failure_of(ec)};
  co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
}

asio::awaitable<PacketDialResult> DirectProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                       DialContext& context) {
  context.chains.push_back(name());
  error_code ec;
  auto ip = first.ip ? *first.ip : asio::ip::make_address(first.host, ec);
  UdpEndpointResolver resolver(executor, context.dns);
  if (ec) {
    // A name: the socket takes the family of the address it resolves to. The
    // answer stays in the resolver the session keeps, for its first datagram.
    auto [rec, endpoint] = co_await resolver.resolve(proto::SocksAddress::from_host(first.host, first.port));
    if (rec) co_return PacketDialResult{nullptr, "cannot resolve " + first.host};
    ip = endpoint.address();
  }
  std::function<bool(const asio::ip::udp::endpoint&)> may_send;
  if (context.may_reach)
    may_send = [check = context.may_reach](const asio::ip::udp::endpoint& e) { return check(e.address(), e.port(), true); };
  co_return PacketDialResult{
      std::make_unique<DirectPacketSession>(executor, ip.is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4(),
                                            std::move(resolver), std::move(may_send), context.interface_name),
      {}};
}

}  // namespace clash

#include "outbound/direct_proxy.hpp"

#include "outbound/direct_packet_session.hpp"
#include "outbound/socket_stream.hpp"
#include "outbound/tcp_connect.hpp"

namespace clash {

asio::awaitable<DialResult> DirectProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] = co_await connect_tcp(executor, dst.host, dst.ip, dst.port, context.connect_timeout);
  if (ec) co_return DialResult{nullptr, "connect " + dst.host + ":" + std::to_string(dst.port) + ": " + ec.message()};
  co_return DialResult{std::make_unique<SocketStream>(std::move(socket)), {}};
}

asio::awaitable<PacketDialResult> DirectProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                       DialContext& context) {
  context.chains.push_back(name());
  error_code ec;
  const auto ip = first.ip ? *first.ip : asio::ip::make_address(first.host, ec);
  const bool v6 = !ec && ip.is_v6();
  co_return PacketDialResult{
      std::make_unique<DirectPacketSession>(executor, v6 ? asio::ip::udp::v6() : asio::ip::udp::v4()), {}};
}

}  // namespace clash

#include "outbound/vless_proxy.hpp"

#include "outbound/channel_packet_session.hpp"
#include "outbound/vless_datagram_channel.hpp"
#include "outbound/vless_stream.hpp"
#include "proto/vless_header.hpp"

namespace clash {

VlessProxy::VlessProxy(const ProxyConfig& c)
    : Proxy(c.name),
      transport_(node_transport(c)),
      network_(c.network), flow_(c.flow), id_(proto::parse_uuid(c.uuid)) {}

asio::awaitable<DialResult> VlessProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                             DialContext& context) {
  context.chains.push_back(name());
  if (network_ != "tcp" && network_ != "ws" && network_ != "h2")
    co_return DialResult{nullptr, "network " + network_ + " is not supported", DialFailure::unsupported};
  if (!flow_.empty()) co_return DialResult{nullptr, "flow " + flow_ + " is not supported", DialFailure::unsupported};
  if (!id_) co_return DialResult{nullptr, "unusable uuid"};
  const auto target = dst.socks_address();
  std::vector<std::uint8_t> request;
  if (!proto::generate_vless_request({*id_, proto::VlessRequest::Command::tcp, target}, request))
    co_return DialResult{nullptr, "destination cannot be encoded", DialFailure::unsupported};
  auto dialed = co_await dial_transport(executor, transport_, context);
  if (!dialed.stream) co_return dialed;
  auto stream = std::make_unique<VlessStream>(std::move(dialed.stream));
  if (auto ec = co_await stream->write_raw(request); ec) co_return DialResult{nullptr, "vless request: " + ec.message()};
  if (context.report)
    stream->report_faults(context.report, "via " + name() + ": malformed answer from the server",
                          "via " + name() + ": the server never answered (a wrong uuid looks like this)");
  co_return DialResult{std::move(stream), {}};
}

asio::awaitable<PacketDialResult> VlessProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                     DialContext& context) {
  context.chains.push_back(name());
  if (network_ != "tcp" && network_ != "ws" && network_ != "h2")
    co_return PacketDialResult{nullptr, "network " + network_ + " is not supported"};
  if (!flow_.empty()) co_return PacketDialResult{nullptr, "flow " + flow_ + " is not supported"};
  if (!id_) co_return PacketDialResult{nullptr, "unusable uuid"};
  ChannelDialer dialer = [executor, transport = transport_, id = *id_, context](const proto::SocksAddress& target) {
    return VlessDatagramChannel::open(executor, transport, id, target, context);
  };
  co_return co_await ChannelPacketSession::open(executor, std::move(dialer), first.socks_address());
}

}  // namespace clash

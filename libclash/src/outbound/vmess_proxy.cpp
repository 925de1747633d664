#include "outbound/vmess_proxy.hpp"

#include "outbound/channel_packet_session.hpp"
#include "outbound/vmess_datagram_channel.hpp"
#include "outbound/vmess_stream.hpp"

namespace clash {

VmessProxy::VmessProxy(const ProxyConfig& c)
    : Proxy(c.name),
      transport_(node_transport(c)),
      network_(c.network), id_(proto::parse_uuid(c.uuid)), security_(proto::parse_vmess_cipher(c.cipher)),
      options_(proto::vmess_options(c.cipher)) {}

asio::awaitable<DialResult> VmessProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                             DialContext& context) {
  context.chains.push_back(name());
  if (network_ != "tcp" && network_ != "ws" && network_ != "h2")
    co_return DialResult{nullptr, "network " + network_ + " is not supported", DialFailure::unsupported};
  if (!id_ || !security_) co_return DialResult{nullptr, "unusable uuid or cipher"};
  const auto target = dst.socks_address();
  const auto header =
      proto::VmessRequestHeader::random(target, *security_, proto::VmessRequestHeader::Command::tcp, options_);
  std::vector<std::uint8_t> request;
  if (!seal_vmess_request(*id_, header, request))
    co_return DialResult{nullptr, "destination cannot be encoded", DialFailure::unsupported};
  auto dialed = co_await dial_transport(executor, transport_, context);
  if (!dialed.stream) co_return dialed;
  auto stream = std::make_unique<VmessStream>(std::move(dialed.stream), header);
  if (auto ec = co_await stream->write_raw(request); ec) co_return DialResult{nullptr, "vmess request: " + ec.message()};
  if (context.report)
    stream->report_faults(context.report, "via " + name() + ": the server's answer failed to authenticate (wrong uuid?)",
                          "via " + name() + ": the server never answered (a wrong uuid looks like this)");
  co_return DialResult{std::move(stream), {}};
}

asio::awaitable<PacketDialResult> VmessProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                     DialContext& context) {
  context.chains.push_back(name());
  if (network_ != "tcp" && network_ != "ws" && network_ != "h2")
    co_return PacketDialResult{nullptr, "network " + network_ + " is not supported"};
  if (!id_ || !security_) co_return PacketDialResult{nullptr, "unusable uuid or cipher"};
  // Datagrams need chunk boundaries, so the chunk stream even for "zero".
  const auto options = static_cast<std::uint8_t>(options_ | proto::vmess_option::chunk_stream);
  ChannelDialer dialer = [executor, transport = transport_, id = *id_, security = *security_, options,
                          context](const proto::SocksAddress& target) {
    return VmessDatagramChannel::open(executor, transport, id, security, options, target, context);
  };
  co_return co_await ChannelPacketSession::open(executor, std::move(dialer), first.socks_address());
}

}  // namespace clash

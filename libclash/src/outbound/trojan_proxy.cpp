#include "outbound/trojan_proxy.hpp"

#include "outbound/trojan_packet_session.hpp"
#include "proto/trojan_request.hpp"

namespace clash {

TrojanProxy::TrojanProxy(const ProxyConfig& c) : Proxy(c.name), password_(c.password) {
  transport_ = node_transport(c);
  transport_.tls = true;
  transport_.h2 = false;
}

asio::awaitable<DialResult> TrojanProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  std::vector<std::uint8_t> request;
  const auto target = dst.socks_address();
  if (!proto::generate_trojan_request(password_, {proto::TrojanRequest::Command::connect, target}, request))
    co_return DialResult{nullptr, "destination cannot be encoded", DialFailure::unsupported};
  auto dialed = co_await dial_transport(executor, transport_, context);
  if (!dialed.stream) co_return dialed;
  if (auto ec = co_await dialed.stream->write(asio::buffer(request)); ec)
    co_return DialResult{nullptr, "trojan request: " + ec.message()};
  co_return dialed;
}

asio::awaitable<PacketDialResult> TrojanProxy::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                       DialContext& context) {
  context.chains.push_back(name());
  std::vector<std::uint8_t> request;
  const auto target = first.socks_address();
  if (!proto::generate_trojan_request(password_, {proto::TrojanRequest::Command::udp_associate, target}, request))
    co_return PacketDialResult{nullptr, "destination cannot be encoded"};
  auto dialed = co_await dial_transport(executor, transport_, context);
  if (!dialed.stream) co_return PacketDialResult{nullptr, dialed.error};
  if (auto ec = co_await dialed.stream->write(asio::buffer(request)); ec)
    co_return PacketDialResult{nullptr, "trojan request: " + ec.message()};
  co_return PacketDialResult{std::make_unique<TrojanPacketSession>(std::move(dialed.stream)), {}};
}

}  // namespace clash

#include "transport/bind_interface.hpp"
#include "outbound/shadowsocks_proxy.hpp"

#include "outbound/shadowsocks_2022_packet_session.hpp"
#include "outbound/shadowsocks_packet_session.hpp"
#include "outbound/shadowsocks_stream.hpp"
#include "outbound/transport_dialer.hpp"
#include "outbound/udp_endpoint_resolver.hpp"

namespace clash {

ShadowsocksProxy::ShadowsocksProxy(const ProxyConfig& config)
    : Proxy(config.name), server_(config.server), port_(config.port), transport_(shadowsocks_transport(config)) {
  method_ = proto::parse_shadowsocks_method(config.cipher);
  if (method_) {
    master_key_ = proto::shadowsocks_master_key(*method_, config.password);
    return;
  }
  method_2022_ = proto::parse_ss2022_method(config.cipher);
  if (method_2022_) {
    if (auto list = proto::decode_ss2022_psk_list(*method_2022_, config.password)) psk_list_ = std::move(*list);
    replay_filter_ = std::make_unique<proto::SaltReplayFilter>(proto::system_unix_clock());
  }
}

asio::awaitable<DialResult> ShadowsocksProxy::dial(asio::any_io_executor executor, const Destination& dst,
                                                   DialContext& context) {
  context.chains.push_back(name());
  if (!method_ && (!method_2022_ || psk_list_.empty())) co_return DialResult{nullptr, "unusable cipher or key"};
  auto dialed = co_await dial_transport(executor, transport_, context);
  if (!dialed.stream) co_return dialed;
  const auto target = dst.socks_address();
  std::unique_ptr<FramedStream> stream;
  error_code ec;
  if (method_) {
    std::vector<std::uint8_t> address;
    if (!proto::encode(target, address))
      co_return DialResult{nullptr, "destination cannot be encoded", DialFailure::unsupported};
    stream = std::make_unique<ShadowsocksStream>(std::move(dialed.stream), *method_, master_key_);
    ec = co_await stream->write(asio::buffer(address));
  } else {
    const auto clock = proto::system_unix_clock();
    auto encryptor = proto::Ss2022Encryptor::request(*method_2022_, psk_list_, target, clock);
    auto decryptor = proto::Ss2022Decryptor::response_reader(*method_2022_, psk_list_.back(), encryptor.salt(), clock,
                                                             replay_filter_.get());
    stream = std::make_unique<Shadowsocks2022Stream>(std::move(dialed.stream), std::move(encryptor),
                                                     std::move(decryptor));
    ec = co_await stream->write(asio::const_buffer());
  }
  if (ec) co_return DialResult{nullptr, "shadowsocks request: " + ec.message()};
  stream->header_sent();
  if (context.report)
    stream->report_faults(context.report,
                          "via " + name() + ": the server's data failed to authenticate (wrong password or cipher?)",
                          "via " + name() + ": the server never answered (a wrong password or cipher looks like this)");
  co_return DialResult{std::move(stream), {}};
}

asio::awaitable<PacketDialResult> ShadowsocksProxy::dial_udp(asio::any_io_executor executor, const Destination&,
                                                            DialContext& context) {
  context.chains.push_back(name());
  if (!method_ && (!method_2022_ || psk_list_.empty())) co_return PacketDialResult{nullptr, "unusable cipher or key"};
  UdpEndpointResolver resolver(executor, context.dns);
  auto [ec, server] = co_await resolver.resolve(proto::SocksAddress::from_host(server_, port_));
  if (ec) co_return PacketDialResult{nullptr, "resolve " + server_ + ": " + ec.message()};
  asio::ip::udp::socket socket(executor);
  socket.open(server.protocol(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(server.protocol(), 0), ec);
  if (!ec) ec = bind_to_interface(socket.native_handle(), context.interface_name);
  if (ec) co_return PacketDialResult{nullptr, "UDP socket: " + ec.message()};
  if (method_2022_) {
    auto session =
        std::make_unique<Shadowsocks2022PacketSession>(std::move(socket), server, *method_2022_, psk_list_);
    if (!session->valid()) co_return PacketDialResult{nullptr, "unusable cipher or key"};
    co_return PacketDialResult{std::move(session), {}};
  }
  co_return PacketDialResult{
      std::make_unique<ShadowsocksPacketSession>(std::move(socket), server, *method_, master_key_), {}};
}

}  // namespace clash

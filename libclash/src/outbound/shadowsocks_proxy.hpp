#pragma once

#include "config/profile.hpp"
#include "outbound/proxy.hpp"
#include "outbound/transport_dialer.hpp"
#include "proto/shadowsocks_2022.hpp"
#include "proto/shadowsocks_aead.hpp"

#include <memory>
#include <optional>

namespace clash {

// A Shadowsocks node: an AEAD cipher or the 2022 edition, optionally behind
// the obfs or v2ray-plugin carrier.
class ShadowsocksProxy final : public Proxy {
 public:
  explicit ShadowsocksProxy(const ProxyConfig& config);
  std::string_view type_name() const override { return "Shadowsocks"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

 private:
  std::string server_;
  std::uint16_t port_;
  TransportSettings transport_;  // plain TCP, or what the plugin asks for
  std::optional<proto::ShadowsocksMethod> method_;
  std::vector<std::uint8_t> master_key_;
  std::optional<proto::Ss2022Method> method_2022_;
  std::vector<std::vector<std::uint8_t>> psk_list_;  // identity keys, then the user key
  std::unique_ptr<proto::SaltReplayFilter> replay_filter_;  // the server salts we accepted
};

}  // namespace clash

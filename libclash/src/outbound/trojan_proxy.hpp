#pragma once

#include "config/profile.hpp"
#include "outbound/proxy.hpp"
#include "outbound/transport_dialer.hpp"

namespace clash {

// A Trojan node: the password hash and destination first inside TLS, then
// the bare stream.
class TrojanProxy final : public Proxy {
 public:
  explicit TrojanProxy(const ProxyConfig& config);
  std::string_view type_name() const override { return "Trojan"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

 private:
  TransportSettings transport_;
  std::string password_;
};

}  // namespace clash

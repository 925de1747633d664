#pragma once

#include "config/profile.hpp"
#include "outbound/proxy.hpp"
#include "outbound/transport_dialer.hpp"
#include "proto/vmess_aead.hpp"

#include <optional>

namespace clash {

// A VMess node (AEAD headers) over TCP or WebSocket, with or without TLS.
class VmessProxy final : public Proxy {
 public:
  explicit VmessProxy(const ProxyConfig& config);
  std::string_view type_name() const override { return "Vmess"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  // A stream per destination, as the protocol fixes it in the request.
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

 private:
  TransportSettings transport_;
  std::string network_;
  std::optional<proto::VmessId> id_;
  std::optional<proto::VmessSecurity> security_;
  std::uint8_t options_;
};

}  // namespace clash

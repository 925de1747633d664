#pragma once

#include "outbound/proxy.hpp"

namespace clash {

// Connects straight to the destination.
class DirectProxy final : public Proxy {
 public:
  explicit DirectProxy(std::string name = "DIRECT") : Proxy(std::move(name)) {}
  std::string_view type_name() const override { return "Direct"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;
};

}  // namespace clash

#pragma once

#include "outbound/proxy.hpp"

namespace clash {

// Refuses every connection.
class RejectProxy final : public Proxy {
 public:
  explicit RejectProxy(std::string name = "REJECT") : Proxy(std::move(name)) {}
  std::string_view type_name() const override { return "Reject"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor, const Destination&, DialContext& context) override {
    context.chains.push_back(name());
    co_return DialResult{nullptr, "rejected", DialFailure::rejected};
  }
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor, const Destination&,
                                             DialContext& context) override {
    context.chains.push_back(name());
    co_return PacketDialResult{nullptr, "rejected", DialFailure::rejected};
  }
};

}  // namespace clash

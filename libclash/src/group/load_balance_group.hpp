#pragma once

#include "group/proxy_group.hpp"

namespace clash {

// Listed with its members so profiles load; dialing through it fails until
// load balancing is built.
class LoadBalanceGroup final : public ProxyGroup {
 public:
  using ProxyGroup::ProxyGroup;
  std::string_view type_name() const override { return "LoadBalance"; }
  Proxy& current() const override { return *members_.front(); }
  asio::awaitable<DialResult> dial(asio::any_io_executor, const Destination&, DialContext& context) override {
    context.chains.push_back(name());
    co_return DialResult{nullptr, "load-balance groups are not supported yet"};
  }
};

}  // namespace clash

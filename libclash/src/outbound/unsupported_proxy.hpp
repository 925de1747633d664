#pragma once

#include "outbound/proxy.hpp"

namespace clash {

// A node whose protocol the profile names but this engine does not speak yet:
// it is listed like any node, and every dial fails with a clear reason.
class UnsupportedProxy final : public Proxy {
 public:
  UnsupportedProxy(std::string name, std::string type_name)
      : Proxy(std::move(name)), type_name_(std::move(type_name)) {}
  std::string_view type_name() const override { return type_name_; }
  asio::awaitable<DialResult> dial(asio::any_io_executor, const Destination&, DialContext& context) override {
    context.chains.push_back(name());
    co_return DialResult{nullptr, type_name_ + " nodes are not supported yet"};
  }

 private:
  std::string type_name_;
};

}  // namespace clash

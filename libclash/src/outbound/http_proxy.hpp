#pragma once

#include "outbound/proxy.hpp"

#include <cstdint>

namespace clash {

struct HttpProxySettings {
  std::string server;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  bool tls = false;
  bool skip_cert_verify = false;
  std::string sni;  // defaults to server
};

// An HTTP(S) proxy as a node, tunnelling with CONNECT.
class HttpProxy final : public Proxy {
 public:
  HttpProxy(std::string name, HttpProxySettings settings);
  std::string_view type_name() const override { return "Http"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;

 private:
  HttpProxySettings settings_;
};

}  // namespace clash

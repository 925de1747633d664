#pragma once

#include "outbound/proxy.hpp"

#include <cstdint>

namespace clash {

// A SOCKS5 server as a node (RFC 1928 CONNECT, RFC 1929 user/password).
class Socks5Proxy final : public Proxy {
 public:
  Socks5Proxy(std::string name, std::string server, std::uint16_t port, std::string username,
              std::string password);
  std::string_view type_name() const override { return "Socks5"; }
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

 private:
  std::string server_;
  std::uint16_t port_;
  std::string username_;
  std::string password_;
};

}  // namespace clash

#pragma once

#include "outbound/packet_session.hpp"
#include "outbound/udp_endpoint_resolver.hpp"

#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <optional>

namespace clash {

// Datagrams straight to their destinations from one local socket.
class DirectPacketSession final : public PacketSession {
 public:
  // The socket's family is the first destination's.
  // Names resolve through resolver, with what it has already learnt.
  // Datagrams to an endpoint may_send refuses are not sent (access_denied). A
  // non-empty interface_name keeps the socket on that device.
  DirectPacketSession(asio::any_io_executor executor, asio::ip::udp family, UdpEndpointResolver resolver,
                      std::function<bool(const asio::ip::udp::endpoint&)> may_send = {},
                      const std::string& interface_name = {});

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

 private:
  asio::ip::udp::socket socket_;
  UdpEndpointResolver resolver_;
  std::function<bool(const asio::ip::udp::endpoint&)> may_send_;
  std::optional<asio::ip::udp::endpoint> allowed_;  // the last endpoint may_send_ allowed
  bool v4_;
};

}  // namespace clash

#pragma once

#include "outbound/packet_session.hpp"
#include "outbound/udp_endpoint_resolver.hpp"

#include <boost/asio/ip/udp.hpp>

namespace clash {

// Datagrams straight to their destinations from one local socket.
class DirectPacketSession final : public PacketSession {
 public:
  // The socket's family is the first destination's.
  // Names resolve through resolver, with what it has already learnt.
  DirectPacketSession(asio::any_io_executor executor, asio::ip::udp family, UdpEndpointResolver resolver,
                      const std::string& interface_name = {});

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

 private:
  asio::ip::udp::socket socket_;
  UdpEndpointResolver resolver_;
  bool v4_;
};

}  // namespace clash

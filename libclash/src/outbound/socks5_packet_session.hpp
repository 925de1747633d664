#pragma once

#include "outbound/udp_peer_session.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <vector>

namespace clash {

// SOCKS5 UDP through an upstream server: datagrams with the RFC 1928 UDP
// header to the relay address it gave; the association lives as long as
// the control connection.
class Socks5PacketSession final : public UdpPeerSession {
 public:
  Socks5PacketSession(asio::ip::tcp::socket control, asio::ip::udp::socket socket, asio::ip::udp::endpoint relay);
  void close() override;

 private:
  bool seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
            std::vector<std::uint8_t>& out) override;
  std::optional<std::pair<proto::SocksAddress, std::size_t>> open(std::span<const std::uint8_t> packet,
                                                                  asio::mutable_buffer buffer) override;

  asio::ip::tcp::socket control_;
};

}  // namespace clash

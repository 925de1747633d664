#pragma once

#include "outbound/packet_session.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <vector>

namespace clash {

// SOCKS5 UDP through an upstream server: datagrams with the RFC 1928 UDP
// header to the relay address it gave; the association lives as long as
// the control connection.
class Socks5PacketSession final : public PacketSession {
 public:
  Socks5PacketSession(asio::ip::tcp::socket control, asio::ip::udp::socket socket, asio::ip::udp::endpoint relay);

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

 private:
  asio::ip::tcp::socket control_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint relay_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
};

}  // namespace clash

#pragma once

#include "outbound/packet_session.hpp"
#include "proto/shadowsocks_2022_udp.hpp"

#include <boost/asio/ip/udp.hpp>

#include <vector>

namespace clash {

// Shadowsocks 2022 datagrams to one server (or relay, through identity keys):
// one client session, its packet IDs counting up; the server's packets
// checked for time and replays.
class Shadowsocks2022PacketSession final : public PacketSession {
 public:
  Shadowsocks2022PacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                               proto::Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list);
  bool valid() const { return client_.valid(); }

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

 private:
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint server_;
  proto::Ss2022UdpClient client_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
};

}  // namespace clash

#pragma once

#include "outbound/udp_peer_session.hpp"
#include "proto/shadowsocks_2022_udp.hpp"

#include <vector>

namespace clash {

// Shadowsocks 2022 datagrams to one server (or relay, through identity keys):
// one client session, its packet IDs counting up; the server's packets
// checked for time and replays.
class Shadowsocks2022PacketSession final : public UdpPeerSession {
 public:
  Shadowsocks2022PacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                               proto::Ss2022Method method, const std::vector<std::vector<std::uint8_t>>& psk_list);
  bool valid() const { return client_.valid(); }

 private:
  bool seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
            std::vector<std::uint8_t>& out) override;
  std::optional<std::pair<proto::SocksAddress, std::size_t>> open(std::span<const std::uint8_t> packet,
                                                                  asio::mutable_buffer buffer) override;

  proto::Ss2022UdpClient client_;
};

}  // namespace clash

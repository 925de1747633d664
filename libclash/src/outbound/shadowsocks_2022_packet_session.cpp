#include "outbound/shadowsocks_2022_packet_session.hpp"

namespace clash {

Shadowsocks2022PacketSession::Shadowsocks2022PacketSession(asio::ip::udp::socket socket,
                                                           asio::ip::udp::endpoint server,
                                                           proto::Ss2022Method method,
                                                           const std::vector<std::vector<std::uint8_t>>& psk_list)
    : UdpPeerSession(std::move(socket), server), client_(method, psk_list, proto::system_unix_clock()) {}

bool Shadowsocks2022PacketSession::seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
                                        std::vector<std::uint8_t>& out) {
  return client_.seal(destination, payload, out);
}

std::optional<std::pair<proto::SocksAddress, std::size_t>> Shadowsocks2022PacketSession::open(
    std::span<const std::uint8_t> packet, asio::mutable_buffer buffer) {
  auto datagram = client_.open(packet);
  if (!datagram) return std::nullopt;
  return std::pair{std::move(datagram->address), copy_payload(datagram->payload, buffer)};
}

}  // namespace clash

#include "outbound/socks5_packet_session.hpp"

#include "proto/socks5_udp.hpp"

namespace clash {

Socks5PacketSession::Socks5PacketSession(asio::ip::tcp::socket control, asio::ip::udp::socket socket,
                                         asio::ip::udp::endpoint relay)
    : UdpPeerSession(std::move(socket), relay), control_(std::move(control)) {}

bool Socks5PacketSession::seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
                               std::vector<std::uint8_t>& out) {
  return proto::generate_socks5_udp(destination, payload, out);
}

std::optional<std::pair<proto::SocksAddress, std::size_t>> Socks5PacketSession::open(
    std::span<const std::uint8_t> packet, asio::mutable_buffer buffer) {
  const auto datagram = proto::parse_socks5_udp(packet);
  if (datagram.status != proto::DecodeStatus::ok) return std::nullopt;
  return std::pair{datagram.address, copy_payload(datagram.payload, buffer)};
}

void Socks5PacketSession::close() {
  UdpPeerSession::close();
  error_code ec;
  control_.close(ec);
}

}  // namespace clash

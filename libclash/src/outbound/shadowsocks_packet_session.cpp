#include "outbound/shadowsocks_packet_session.hpp"

namespace clash {

ShadowsocksPacketSession::ShadowsocksPacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                                                   proto::ShadowsocksMethod method,
                                                   std::vector<std::uint8_t> master_key)
    : UdpPeerSession(std::move(socket), server), method_(method), master_key_(std::move(master_key)) {}

bool ShadowsocksPacketSession::seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
                                    std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> plain;
  if (!proto::encode(destination, plain)) return false;
  plain.insert(plain.end(), payload.begin(), payload.end());
  return proto::seal_shadowsocks_packet(method_, master_key_, plain, out);
}

std::optional<std::pair<proto::SocksAddress, std::size_t>> ShadowsocksPacketSession::open(
    std::span<const std::uint8_t> packet, asio::mutable_buffer buffer) {
  auto plain = proto::open_shadowsocks_packet(method_, master_key_, packet);
  if (!plain) return std::nullopt;  // forged or for another key
  auto address = proto::decode(*plain);
  if (address.status != proto::DecodeStatus::ok) return std::nullopt;
  return std::pair{std::move(address.address), copy_payload(std::span(*plain).subspan(address.consumed), buffer)};
}

}  // namespace clash

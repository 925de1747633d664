#pragma once

#include "outbound/udp_peer_session.hpp"
#include "proto/shadowsocks_aead.hpp"

#include <vector>

namespace clash {

// Shadowsocks AEAD datagrams to one server: each carries its destination.
class ShadowsocksPacketSession final : public UdpPeerSession {
 public:
  ShadowsocksPacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                           proto::ShadowsocksMethod method, std::vector<std::uint8_t> master_key);

 private:
  bool seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
            std::vector<std::uint8_t>& out) override;
  std::optional<std::pair<proto::SocksAddress, std::size_t>> open(std::span<const std::uint8_t> packet,
                                                                  asio::mutable_buffer buffer) override;

  proto::ShadowsocksMethod method_;
  std::vector<std::uint8_t> master_key_;
};

}  // namespace clash

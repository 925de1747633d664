#pragma once

#include "outbound/packet_session.hpp"
#include "proto/shadowsocks_aead.hpp"

#include <boost/asio/ip/udp.hpp>

#include <vector>

namespace clash {

// Shadowsocks AEAD datagrams to one server: each carries its destination.
class ShadowsocksPacketSession final : public PacketSession {
 public:
  ShadowsocksPacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                           proto::ShadowsocksMethod method, std::vector<std::uint8_t> master_key);

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

 private:
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint server_;
  proto::ShadowsocksMethod method_;
  std::vector<std::uint8_t> master_key_;
  std::vector<std::uint8_t> in_;
};

}  // namespace clash

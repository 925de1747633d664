#pragma once

#include "outbound/packet_session.hpp"

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace clash {

// Datagrams through one UDP peer (a node's server, or the relay a SOCKS5
// server named), each wrapped in the node's protocol. Packets from anyone
// else, and packets that do not open, are dropped, as UDP allows.
class UdpPeerSession : public PacketSession {
 public:
  UdpPeerSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint peer);

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) final;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) final;
  void close() override;

 protected:
  // Appends the packet that carries payload to destination; false when it cannot be made.
  virtual bool seal(const proto::SocksAddress& destination, std::span<const std::uint8_t> payload,
                    std::vector<std::uint8_t>& out) = 0;
  // The source of a peer's packet and its payload, copied into buffer (cut to
  // its size); nullopt when the packet is forged, stale or malformed.
  virtual std::optional<std::pair<proto::SocksAddress, std::size_t>> open(std::span<const std::uint8_t> packet,
                                                                          asio::mutable_buffer buffer) = 0;

 private:
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint peer_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
};

}  // namespace clash

#pragma once

#include "outbound/datagram_sender.hpp"
#include "outbound/packet_session.hpp"
#include "outbound/udp_endpoint_resolver.hpp"

#include <boost/asio/ip/udp.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace clash {

// Datagrams straight to their destinations from one local socket.
class DirectPacketSession final : public PacketSession {
 public:
  // The socket's family is the first destination's.
  // Names resolve through resolver, with what it has already learnt.
  // Datagrams to an endpoint may_send refuses are not sent (access_denied). A
  // non-empty interface_name keeps the socket on that device.
  DirectPacketSession(asio::any_io_executor executor, asio::ip::udp family, UdpEndpointResolver resolver,
                      std::function<bool(const asio::ip::udp::endpoint&)> may_send = {},
                      const std::string& interface_name = {});

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;
  asio::awaitable<error_code> send_many(std::span<const OutgoingPacket> packets) override;
  asio::awaitable<std::tuple<error_code, std::size_t>> receive_many(std::span<ReceivedPacket> packets) override;
  bool receive_on(const asio::any_io_executor& executor) override;

 private:
  // Whether a datagram may go to endpoint.
  error_code allowed(const asio::ip::udp::endpoint& endpoint);
  // Receives, in the event loop of the thread that receives (receive_on moves it there).
  std::shared_ptr<asio::ip::udp::socket> receiver_;
  DatagramSender sender_;  // the same socket, for sending from the session's own thread
  bool moved_ = false;
  bool drained_ = false;  // the last receive took all there was; on the receiving thread
  bool closed_ = false;
  UdpEndpointResolver resolver_;
  std::function<bool(const asio::ip::udp::endpoint&)> may_send_;
  std::optional<asio::ip::udp::endpoint> allowed_;  // the last endpoint may_send_ allowed
  bool v4_;
};

}  // namespace clash

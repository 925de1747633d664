#pragma once

#include "outbound/packet_session.hpp"
#include "transport/stream_read_buffer.hpp"

#include <memory>
#include <vector>

namespace clash {

// Trojan UDP: framed datagrams inside the node's TLS stream.
class TrojanPacketSession final : public PacketSession {
 public:
  // stream: the TLS stream with the associate request already sent.
  explicit TrojanPacketSession(std::unique_ptr<ProxyStream> stream) : stream_(std::move(stream)) {}

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override { stream_->close(); }

 private:
  std::unique_ptr<ProxyStream> stream_;
  std::vector<std::uint8_t> out_;
  StreamReadBuffer in_;  // stream bytes not yet framed
};

}  // namespace clash

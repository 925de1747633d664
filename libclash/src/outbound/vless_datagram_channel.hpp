#pragma once

#include "outbound/datagram_channel.hpp"
#include "outbound/transport_dialer.hpp"
#include "proto/vmess_aead.hpp"
#include "transport/stream_read_buffer.hpp"

namespace clash {

// VLESS with the UDP command: length-prefixed datagrams each way after the
// request and the server's response header.
class VlessDatagramChannel final : public DatagramChannel {
 public:
  VlessDatagramChannel(std::unique_ptr<ProxyStream> stream, std::vector<std::uint8_t> request)
      : stream_(std::move(stream)), request_(std::move(request)) {}

  static asio::awaitable<ChannelDialResult> open(asio::any_io_executor executor, TransportSettings transport,
                                                 proto::VmessId id, proto::SocksAddress target, DialContext context);

  asio::awaitable<error_code> send(std::span<const std::uint8_t> payload) override;
  asio::awaitable<error_code> receive(std::vector<std::uint8_t>& out) override;
  void close() override { stream_->close(); }

 private:
  std::unique_ptr<ProxyStream> stream_;
  std::vector<std::uint8_t> request_;  // until the first datagram carries it
  bool response_seen_ = false;
  std::vector<std::uint8_t> out_;
  StreamReadBuffer in_;
};

}  // namespace clash

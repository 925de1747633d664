#pragma once

#include "outbound/datagram_channel.hpp"
#include "outbound/transport_dialer.hpp"
#include "proto/vmess_aead.hpp"
#include "transport/stream_read_buffer.hpp"

namespace clash {

// VMess with the UDP command: one body chunk per datagram each way. The
// request header goes out with the first datagram.
class VmessDatagramChannel final : public DatagramChannel {
 public:
  VmessDatagramChannel(std::unique_ptr<ProxyStream> stream, const proto::VmessRequestHeader& header,
                       std::vector<std::uint8_t> request);

  // Dials the node's transport for datagrams to target.
  static asio::awaitable<ChannelDialResult> open(asio::any_io_executor executor, TransportSettings transport,
                                                 proto::VmessId id, proto::VmessSecurity security,
                                                 std::uint8_t options, proto::SocksAddress target,
                                                 DialContext context);

  asio::awaitable<error_code> send(std::span<const std::uint8_t> payload) override;
  asio::awaitable<error_code> receive(std::vector<std::uint8_t>& out) override;
  void close() override { stream_->close(); }

 private:
  std::unique_ptr<ProxyStream> stream_;
  proto::VmessRequestHeader header_;
  std::vector<std::uint8_t> request_;  // until the first datagram carries it
  proto::VmessBodyEncoder encoder_;
  proto::VmessBodyDecoder decoder_;
  bool response_seen_ = false;
  std::vector<std::uint8_t> out_;
  StreamReadBuffer in_;
};

}  // namespace clash

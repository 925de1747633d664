#include "outbound/vless_datagram_channel.hpp"

#include "proto/vless_header.hpp"

namespace clash {

asio::awaitable<ChannelDialResult> VlessDatagramChannel::open(asio::any_io_executor executor,
                                                              TransportSettings transport, proto::VmessId id,
                                                              proto::SocksAddress target, DialContext context) {
  std::vector<std::uint8_t> request;
  if (!proto::generate_vless_request({id, proto::VlessRequest::Command::udp, target}, request))
    co_return ChannelDialResult{nullptr, "destination cannot be encoded"};
  auto dialed = co_await dial_transport(executor, transport, context);
  if (!dialed.stream) co_return ChannelDialResult{nullptr, dialed.error};
  co_return ChannelDialResult{std::make_unique<VlessDatagramChannel>(std::move(dialed.stream), std::move(request)),
                              {}};
}

asio::awaitable<error_code> VlessDatagramChannel::send(std::span<const std::uint8_t> payload) {
  out_.clear();
  out_.swap(request_);
  if (!proto::generate_vless_udp(payload, out_)) co_return asio::error::message_size;
  co_return co_await stream_->write(asio::buffer(out_));
}

asio::awaitable<error_code> VlessDatagramChannel::receive(std::vector<std::uint8_t>& out) {
  for (;;) {
    const auto rest = in_.rest();
    if (!response_seen_) {
      const auto parsed = proto::parse_vless_response(rest);
      if (parsed.status == proto::DecodeStatus::invalid) co_return asio::error::connection_aborted;
      if (parsed.status == proto::DecodeStatus::ok) {
        response_seen_ = true;
        in_.consume(parsed.consumed);
        continue;
      }
    } else {
      const auto packet = proto::parse_vless_udp(rest);
      if (packet.status == proto::DecodeStatus::ok) {
        out.assign(packet.payload.begin(), packet.payload.end());
        in_.consume(packet.consumed);
        co_return error_code{};
      }
    }
    if (auto ec = co_await in_.fill(*stream_); ec) co_return ec;
  }
}

}  // namespace clash

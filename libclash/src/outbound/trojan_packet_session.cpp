#include "outbound/trojan_packet_session.hpp"

#include "proto/trojan_request.hpp"

namespace clash {

asio::awaitable<error_code> TrojanPacketSession::send(const proto::SocksAddress& destination,
                                                      std::span<const std::uint8_t> payload) {
  out_.clear();
  if (!proto::generate_trojan_udp(destination, payload, out_)) co_return asio::error::invalid_argument;
  co_return co_await stream_->write(asio::buffer(out_));
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> TrojanPacketSession::receive(
    asio::mutable_buffer buffer) {
  for (;;) {
    auto packet = proto::parse_trojan_udp(in_.rest());
    if (packet.status == proto::DecodeStatus::invalid)
      co_return std::tuple{error_code(asio::error::connection_aborted), proto::SocksAddress{}, std::size_t{0}};
    if (packet.status == proto::DecodeStatus::ok) {
      const std::size_t size = copy_payload(packet.payload, buffer);
      in_.consume(packet.consumed);
      co_return std::tuple{error_code{}, std::move(packet.address), size};
    }
    if (auto ec = co_await in_.fill(*stream_); ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
  }
}

}  // namespace clash

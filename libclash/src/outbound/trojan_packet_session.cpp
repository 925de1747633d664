#include "outbound/trojan_packet_session.hpp"

#include "proto/trojan_request.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace clash {

asio::awaitable<error_code> TrojanPacketSession::send(const proto::SocksAddress& destination,
                                                      std::span<const std::uint8_t> payload) {
  out_.clear();
  if (!proto::generate_trojan_udp(destination, payload, out_)) co_return asio::error::invalid_argument;
  co_return co_await stream_->write(asio::buffer(out_));
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> TrojanPacketSession::receive(
    asio::mutable_buffer buffer) {
  std::array<std::uint8_t, 16 * 1024> chunk{};
  for (;;) {
    auto packet = proto::parse_trojan_udp(in_);
    if (packet.status == proto::DecodeStatus::invalid)
      co_return std::tuple{error_code(asio::error::connection_aborted), proto::SocksAddress{}, std::size_t{0}};
    if (packet.status == proto::DecodeStatus::ok) {
      const std::size_t size = std::min(buffer.size(), packet.payload.size());
      std::memcpy(buffer.data(), packet.payload.data(), size);
      auto address = std::move(packet.address);
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(packet.consumed));
      co_return std::tuple{error_code{}, std::move(address), size};
    }
    auto [ec, n] = co_await stream_->read_some(asio::buffer(chunk));
    if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
    in_.insert(in_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

}  // namespace clash

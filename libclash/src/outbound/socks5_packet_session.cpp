#include "outbound/socks5_packet_session.hpp"

#include "proto/socks5_udp.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

Socks5PacketSession::Socks5PacketSession(asio::ip::tcp::socket control, asio::ip::udp::socket socket,
                                         asio::ip::udp::endpoint relay)
    : control_(std::move(control)), socket_(std::move(socket)), relay_(relay), in_(65535) {}

asio::awaitable<error_code> Socks5PacketSession::send(const proto::SocksAddress& destination,
                                                      std::span<const std::uint8_t> payload) {
  out_.clear();
  if (!proto::generate_socks5_udp(destination, payload, out_)) co_return asio::error::invalid_argument;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(out_), relay_, use_tuple);
  co_return ec;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> Socks5PacketSession::receive(
    asio::mutable_buffer buffer) {
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(in_), from, use_tuple);
    if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
    if (from != relay_) continue;
    const auto datagram = proto::parse_socks5_udp(std::span(in_).first(n));
    if (datagram.status != proto::DecodeStatus::ok) continue;
    const std::size_t size = std::min(buffer.size(), datagram.payload.size());
    std::memcpy(buffer.data(), datagram.payload.data(), size);
    co_return std::tuple{error_code{}, datagram.address, size};
  }
}

void Socks5PacketSession::close() {
  error_code ec;
  socket_.close(ec);
  control_.close(ec);
}

}  // namespace clash

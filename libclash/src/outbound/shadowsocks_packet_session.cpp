#include "outbound/shadowsocks_packet_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_datagram = 65535;
}  // namespace

ShadowsocksPacketSession::ShadowsocksPacketSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint server,
                                                   proto::ShadowsocksMethod method,
                                                   std::vector<std::uint8_t> master_key)
    : socket_(std::move(socket)), server_(server), method_(method), master_key_(std::move(master_key)),
      in_(max_datagram) {}

asio::awaitable<error_code> ShadowsocksPacketSession::send(const proto::SocksAddress& destination,
                                                           std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> plain;
  if (!proto::encode(destination, plain)) co_return asio::error::invalid_argument;
  plain.insert(plain.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> packet;
  if (!proto::seal_shadowsocks_packet(method_, master_key_, plain, packet)) co_return asio::error::invalid_argument;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(packet), server_, use_tuple);
  co_return ec;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> ShadowsocksPacketSession::receive(
    asio::mutable_buffer buffer) {
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(in_), from, use_tuple);
    if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
    if (from != server_) continue;  // only the server speaks for its destinations
    auto plain = proto::open_shadowsocks_packet(method_, master_key_, std::span(in_).first(n));
    if (!plain) continue;  // forged or for another key: dropped, as UDP allows
    auto address = proto::decode(*plain);
    if (address.status != proto::DecodeStatus::ok) continue;
    const std::size_t size = std::min(buffer.size(), plain->size() - address.consumed);
    std::memcpy(buffer.data(), plain->data() + address.consumed, size);
    co_return std::tuple{error_code{}, std::move(address.address), size};
  }
}

void ShadowsocksPacketSession::close() {
  error_code ec;
  socket_.close(ec);
}

}  // namespace clash

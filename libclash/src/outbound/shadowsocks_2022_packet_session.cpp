#include "outbound/shadowsocks_2022_packet_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_datagram = 65535;
}  // namespace

Shadowsocks2022PacketSession::Shadowsocks2022PacketSession(asio::ip::udp::socket socket,
                                                           asio::ip::udp::endpoint server,
                                                           proto::Ss2022Method method,
                                                           const std::vector<std::vector<std::uint8_t>>& psk_list)
    : socket_(std::move(socket)), server_(server), client_(method, psk_list, proto::system_unix_clock()),
      in_(max_datagram) {}

asio::awaitable<error_code> Shadowsocks2022PacketSession::send(const proto::SocksAddress& destination,
                                                               std::span<const std::uint8_t> payload) {
  out_.clear();
  if (!client_.seal(destination, payload, out_)) co_return asio::error::invalid_argument;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(out_), server_, use_tuple);
  co_return ec;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> Shadowsocks2022PacketSession::receive(
    asio::mutable_buffer buffer) {
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(in_), from, use_tuple);
    if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
    if (from != server_) continue;
    // Forged, stale and replayed packets are dropped, as UDP allows.
    auto datagram = client_.open(std::span(in_).first(n));
    if (!datagram) continue;
    const std::size_t size = std::min(buffer.size(), datagram->payload.size());
    if (size > 0) std::memcpy(buffer.data(), datagram->payload.data(), size);
    co_return std::tuple{error_code{}, std::move(datagram->address), size};
  }
}

void Shadowsocks2022PacketSession::close() {
  error_code ec;
  socket_.close(ec);
}

}  // namespace clash

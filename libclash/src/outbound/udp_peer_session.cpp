#include "outbound/udp_peer_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_datagram = 65535;
}  // namespace

UdpPeerSession::UdpPeerSession(asio::ip::udp::socket socket, asio::ip::udp::endpoint peer)
    : socket_(std::move(socket)), peer_(std::move(peer)), in_(max_datagram) {}

asio::awaitable<error_code> UdpPeerSession::send(const proto::SocksAddress& destination,
                                                 std::span<const std::uint8_t> payload) {
  out_.clear();
  if (!seal(destination, payload, out_)) co_return asio::error::invalid_argument;
  auto [ec, n] = co_await socket_.async_send_to(asio::buffer(out_), peer_, use_tuple);
  co_return ec;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> UdpPeerSession::receive(
    asio::mutable_buffer buffer) {
  for (;;) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(in_), from, use_tuple);
    if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
    if (from != peer_) continue;  // only the peer speaks for its destinations
    auto opened = open(std::span(in_).first(n), buffer);
    if (!opened) continue;
    co_return std::tuple{error_code{}, std::move(opened->first), opened->second};
  }
}

void UdpPeerSession::close() {
  error_code ec;
  socket_.close(ec);
}

}  // namespace clash

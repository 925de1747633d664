#include "transport/bind_interface.hpp"
#include "outbound/direct_packet_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

DirectPacketSession::DirectPacketSession(asio::any_io_executor executor, asio::ip::udp family,
                                         UdpEndpointResolver resolver,
                                         std::function<bool(const asio::ip::udp::endpoint&)> may_send,
                                         const std::string& interface_name)
    : socket_(executor, asio::ip::udp::endpoint(family, 0)), resolver_(std::move(resolver)),
      may_send_(std::move(may_send)), v4_(family == asio::ip::udp::v4()) {
  // Without the binding a datagram would go back into the TUN device; better none at all.
  if (bind_to_interface(socket_.native_handle(), interface_name)) {
    error_code ignored;
    socket_.close(ignored);
  }
}

asio::awaitable<error_code> DirectPacketSession::send(const proto::SocksAddress& destination,
                                                      std::span<const std::uint8_t> payload) {
  auto [ec, endpoint] = co_await resolver_.resolve(destination, v4_);
  if (ec) co_return ec;
  if (endpoint.address().is_v4() != v4_) co_return asio::error::address_family_not_supported;
  // A flow sends to one endpoint again and again: asked once while it lasts.
  if (may_send_ && endpoint != allowed_) {
    if (!may_send_(endpoint)) co_return asio::error::access_denied;
    allowed_ = endpoint;
  }
  auto [sec, n] = co_await socket_.async_send_to(asio::buffer(payload.data(), payload.size()), endpoint, use_tuple);
  co_return sec;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> DirectPacketSession::receive(
    asio::mutable_buffer buffer) {
  asio::ip::udp::endpoint from;
  auto [ec, n] = co_await socket_.async_receive_from(buffer, from, use_tuple);
  auto address = proto::SocksAddress::from_host(from.address().to_string(), from.port());
  co_return std::tuple{ec, std::move(address), n};
}

void DirectPacketSession::close() {
  error_code ec;
  socket_.close(ec);
}

}  // namespace clash

#include "transport/bind_interface.hpp"
#include "dns/dns_resolver.hpp"
#include "outbound/socks5_proxy.hpp"

#include "outbound/socks5_packet_session.hpp"
#include "proto/socks5_messages.hpp"
#include "transport/socket_stream.hpp"
#include "transport/tcp_connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;

struct Handshake {
  std::string error;
  std::vector<std::uint8_t> leftover;
  proto::SocksAddress bound;
  DialFailure failure = DialFailure::general;
};

// The server's own reply, for the client to see as if we were that server.
DialFailure failure_of_reply(std::uint8_t reply) {
  switch (static_cast<socks5::Reply>(reply)) {
    case socks5::Reply::not_allowed: return DialFailure::not_allowed;
    case socks5::Reply::network_unreachable: return DialFailure::network_unreachable;
    case socks5::Reply::host_unreachable: return DialFailure::host_unreachable;
    case socks5::Reply::connection_refused: return DialFailure::refused;
    case socks5::Reply::ttl_expired: return DialFailure::timed_out;
    case socks5::Reply::address_type_not_supported: return DialFailure::address_unsupported;
    default: return DialFailure::general;
  }
}

asio::awaitable<Handshake> handshake(tcp::socket& socket, const std::string& username,
                                     const std::string& password, std::uint8_t command,
                                     const proto::SocksAddress& address) {
  const bool with_auth = !username.empty();
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(socks5::make_greeting(with_auth)), use_tuple); ec)
    co_return Handshake{"socks5 greeting: " + ec.message(), {}, {}};
  std::array<std::uint8_t, 2> choice{};
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(choice), use_tuple); ec)
    co_return Handshake{"socks5 greeting: " + ec.message(), {}, {}};
  if (choice[0] != socks5::version) co_return Handshake{"socks5: not a SOCKS5 server", {}, {}, DialFailure::protocol};
  if (choice[1] == socks5::method_password) {
    auto credentials = socks5::make_credentials(username, password);
    if (!with_auth || !credentials)
      co_return Handshake{"socks5: server wants credentials", {}, {}, DialFailure::protocol};
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*credentials), use_tuple); ec)
      co_return Handshake{"socks5 auth: " + ec.message(), {}, {}};
    std::array<std::uint8_t, 2> status{};
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(status), use_tuple); ec)
      co_return Handshake{"socks5 auth: " + ec.message(), {}, {}};
    if (status[1] != 0x00) co_return Handshake{"socks5: credentials refused", {}, {}, DialFailure::protocol};
  } else if (choice[1] != socks5::method_none) {
    co_return Handshake{"socks5: no acceptable method", {}, {}, DialFailure::protocol};
  }
  auto request = socks5::make_request(command, address);
  if (!request) co_return Handshake{"socks5: destination too long", {}, {}, DialFailure::unsupported};
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*request), use_tuple); ec)
    co_return Handshake{"socks5 request: " + ec.message(), {}, {}};
  std::vector<std::uint8_t> reply;
  std::array<std::uint8_t, 512> chunk{};
  for (;;) {
    auto parsed = socks5::parse_reply(reply);
    if (parsed.status == socks5::Status::invalid)
      co_return Handshake{"socks5: malformed reply", {}, {}, DialFailure::protocol};
    if (parsed.status == socks5::Status::ok) {
      if (parsed.reply != 0x00)
        co_return Handshake{"socks5: server answered with code " + std::to_string(parsed.reply), {}, {},
                            failure_of_reply(parsed.reply)};
      co_return Handshake{{}, std::vector<std::uint8_t>(reply.begin() + static_cast<std::ptrdiff_t>(parsed.consumed), reply.end()),
                          parsed.bound};
    }
    if (reply.size() > 300) co_return Handshake{"socks5: malformed reply", {}, {}, DialFailure::protocol};
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return Handshake{"socks5 reply: " + ec.message(), {}, {}};
    reply.insert(reply.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}
}  // namespace

Socks5Proxy::Socks5Proxy(std::string name, std::string server, std::uint16_t port, std::string username,
                         std::string password)
    : Proxy(std::move(name)), server_(std::move(server)), port_(port), username_(std::move(username)),
      password_(std::move(password)) {}

asio::awaitable<DialResult> Socks5Proxy::dial(asio::any_io_executor executor, const Destination& dst,
                                              DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] = co_await connect_tcp(executor, server_, std::nullopt, port_, context.connect_timeout, context.dns,
                                            context.connect_filter(false), context.interface_name);
  if (ec) co_return DialResult{nullptr, "connect " + server_ + ":" + std::to_string(port_) + ": " + ec.message()};
  asio::steady_timer timer(executor, context.connect_timeout);
  // Named: GCC 12 destroys a temporary argument of an awaited || operand while
  // the operand still runs.
  const auto address = dst.socks_address();
  auto result = co_await (handshake(socket, username_, password_, socks5::command_connect, address) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return DialResult{nullptr, "socks5 handshake timed out"};
  auto& done = std::get<0>(result);
  if (!done.error.empty()) co_return DialResult{nullptr, done.error, done.failure};
  co_return DialResult{std::make_unique<SocketStream>(std::move(socket), std::move(done.leftover)), {}};
}

asio::awaitable<PacketDialResult> Socks5Proxy::dial_udp(asio::any_io_executor executor, const Destination&,
                                                       DialContext& context) {
  context.chains.push_back(name());
  auto [ec, socket] = co_await connect_tcp(executor, server_, std::nullopt, port_, context.connect_timeout, context.dns,
                                            context.connect_filter(false), context.interface_name);
  if (ec) co_return PacketDialResult{nullptr, "connect " + server_ + ":" + std::to_string(port_) + ": " + ec.message()};
  asio::steady_timer timer(executor, context.connect_timeout);
  const proto::SocksAddress any{proto::SocksAddress::Kind::ipv4, "0.0.0.0", 0};
  auto result = co_await (handshake(socket, username_, password_, socks5::command_udp_associate, any) ||
                          timer.async_wait(use_tuple));
  if (result.index() == 1) co_return PacketDialResult{nullptr, "socks5 handshake timed out"};
  auto& done = std::get<0>(result);
  if (!done.error.empty()) co_return PacketDialResult{nullptr, done.error};
  // An unspecified relay address means the server's own.
  error_code aec;
  auto relay_ip = asio::ip::make_address(done.bound.host, aec);
  if (aec || relay_ip.is_unspecified()) relay_ip = socket.remote_endpoint(aec).address();
  const asio::ip::udp::endpoint relay(relay_ip, done.bound.port);
  asio::ip::udp::socket udp(executor);
  udp.open(relay.protocol(), aec);
  if (!aec) udp.bind(asio::ip::udp::endpoint(relay.protocol(), 0), aec);
  if (!aec) aec = bind_to_interface(udp.native_handle(), context.interface_name);
  if (aec) co_return PacketDialResult{nullptr, "UDP socket: " + aec.message()};
  co_return PacketDialResult{std::make_unique<Socks5PacketSession>(std::move(socket), std::move(udp), relay), {}};
}

}  // namespace clash

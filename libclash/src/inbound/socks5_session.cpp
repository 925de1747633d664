#include "inbound/socks5_session.hpp"

#include "inbound/socks5_udp_association.hpp"
#include "proto/socks5_messages.hpp"
#include "transport/relay.hpp"
#include "transport/socket_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using asio::ip::tcp;
constexpr std::size_t max_message = 600;  // the longest request is 262 bytes

error_code errno_code() { return error_code(errno, boost::system::system_category()); }

// The greeting is usually there with the connection: with expected set, a
// recv on the non-blocking socket takes it without a trip through the
// scheduler. Later messages answer ours and are usually not there yet: asio's
// read tries once and then waits without re-arming the descriptor, one
// system call fewer than a failed recv and a wait.
asio::awaitable<error_code> read_more(tcp::socket& socket, std::vector<std::uint8_t>& in, bool expected = false) {
  if (in.size() >= max_message) co_return asio::error::message_size;
  std::array<std::uint8_t, 512> chunk;
  if (expected && socket.native_non_blocking()) {
    auto n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
    while (n < 0 && errno == EINTR) n = ::recv(socket.native_handle(), chunk.data(), chunk.size(), 0);
    if (n > 0) {
      in.insert(in.end(), chunk.begin(), chunk.begin() + n);
      co_return error_code{};
    }
    if (n == 0) co_return asio::error::eof;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return errno_code();
  }
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
  in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  co_return ec;
}

// A reply of a few bytes fits an empty send buffer; the rest, if ever, the ordinary way.
asio::awaitable<error_code> send(tcp::socket& socket, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  if (socket.native_non_blocking()) {
    for (;;) {
      const auto n = ::send(socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        break;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return errno_code();
      break;
    }
    if (sent == bytes.size()) co_return error_code{};
  }
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data() + sent, bytes.size() - sent), use_tuple);
  co_return ec;
}

void consume(std::vector<std::uint8_t>& in, std::size_t n) { in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n)); }

const proto::SocksAddress unspecified{proto::SocksAddress::Kind::ipv4, "0.0.0.0", 0};

socks5::Reply reply_for(DialFailure failure) {
  switch (failure) {
    case DialFailure::rejected:
    case DialFailure::not_allowed: return socks5::Reply::not_allowed;
    case DialFailure::network_unreachable: return socks5::Reply::network_unreachable;
    case DialFailure::host_unreachable: return socks5::Reply::host_unreachable;
    case DialFailure::refused: return socks5::Reply::connection_refused;
    case DialFailure::timed_out: return socks5::Reply::ttl_expired;
    case DialFailure::address_unsupported: return socks5::Reply::address_type_not_supported;
    case DialFailure::general:
    case DialFailure::tls:
    case DialFailure::protocol:
    case DialFailure::unsupported: break;
  }
  return socks5::Reply::general_failure;
}
}  // namespace

asio::awaitable<void> serve_socks5(tcp::socket socket, SessionContext context) {
  std::vector<std::uint8_t> in;
  socks5::Greeting greeting;
  for (;;) {
    greeting = socks5::parse_greeting(in);
    if (greeting.status != socks5::Status::incomplete) break;
    if (co_await read_more(socket, in, in.empty())) co_return;
  }
  if (greeting.status == socks5::Status::invalid) co_return;
  consume(in, greeting.consumed);

  const bool with_auth = context.handler.needs_auth();
  const auto method = socks5::choose_method(greeting.methods, with_auth);
  std::vector<std::uint8_t> choice(2);
  choice[0] = socks5::version;
  choice[1] = method;
  if (co_await send(socket, choice)) co_return;
  if (method == socks5::method_unacceptable) co_return;

  if (method == socks5::method_password) {
    socks5::Credentials credentials;
    for (;;) {
      credentials = socks5::parse_credentials(in);
      if (credentials.status != socks5::Status::incomplete) break;
      if (co_await read_more(socket, in)) co_return;
    }
    const bool accepted = credentials.status == socks5::Status::ok &&
                          context.handler.authenticate(credentials.username, credentials.password);
    if (co_await send(socket, socks5::credentials_status(accepted))) co_return;
    if (!accepted) co_return;
    consume(in, credentials.consumed);
  }

  socks5::Request request;
  for (;;) {
    request = socks5::parse_request(in);
    if (request.status != socks5::Status::incomplete) break;
    if (co_await read_more(socket, in)) co_return;
  }
  if (request.status == socks5::Status::invalid) {
    co_await send(socket, socks5::make_reply(socks5::Reply::general_failure, unspecified));
    co_return;
  }
  consume(in, request.consumed);
  if (request.command == socks5::command_udp_associate) {
    co_await serve_udp_associate(socket, context, request.address);
    co_return;
  }
  if (request.command != socks5::command_connect) {
    co_await send(socket, socks5::make_reply(socks5::Reply::command_not_supported, unspecified));
    co_return;
  }

  ConnectionMetadata metadata;
  error_code ec;
  const auto remote = context.peer.port() != 0 ? context.peer : socket.remote_endpoint(ec);
  if (!ec) {
    metadata.src_ip = remote.address();
    metadata.src_port = remote.port();
  }
  metadata.dst_port = request.address.port;
  if (request.address.kind == proto::SocksAddress::Kind::domain) {
    metadata.host = request.address.host;
  } else {
    metadata.dst_ip = asio::ip::make_address(request.address.host, ec);
  }

  auto opened = co_await context.handler.open(std::move(metadata), std::string("Socks5"), context.close);
  if (!opened.stream) {
    co_await send(socket, socks5::make_reply(reply_for(opened.failure), unspecified));
    co_return;
  }
  if (co_await send(socket, socks5::make_reply(socks5::Reply::succeeded, unspecified))) co_return;

  SocketStream client(std::move(socket), std::move(in));
  co_await relay(client, *opened.stream, RelayCounters{context.handler.meter(), *opened.tracked}, context.deadline,
                 context.handler.timeouts().idle);
}

}  // namespace clash

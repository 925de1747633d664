#include "support/recording_upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace clash::test {

namespace {
namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<bool> read_exactly(tcp::socket& socket, std::vector<std::uint8_t>& out, std::size_t n) {
  out.resize(n);
  auto [ec, got] = co_await asio::async_read(socket, asio::buffer(out), use_tuple);
  co_return !ec;
}

// Greeting, then one request; records its address as read from the wire.
asio::awaitable<bool> serve_socks5(tcp::socket& socket, int reply, RecordingUpstream& upstream) {
  std::vector<std::uint8_t> bytes;
  if (!co_await read_exactly(socket, bytes, 2) || !co_await read_exactly(socket, bytes, bytes[1])) co_return false;
  const std::array<std::uint8_t, 2> no_auth{5, 0};
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(no_auth), use_tuple); ec) co_return false;
  if (!co_await read_exactly(socket, bytes, 4)) co_return false;
  std::string text;
  switch (bytes[3]) {
    case 1:
      if (!co_await read_exactly(socket, bytes, 4)) co_return false;
      text = "ipv4 " + asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}).to_string();
      break;
    case 3:
      if (!co_await read_exactly(socket, bytes, 1) || !co_await read_exactly(socket, bytes, bytes[0])) co_return false;
      text = "domain " + std::string(bytes.begin(), bytes.end());
      break;
    case 4: {
      if (!co_await read_exactly(socket, bytes, 16)) co_return false;
      asio::ip::address_v6::bytes_type raw{};
      std::copy(bytes.begin(), bytes.end(), raw.begin());
      text = "ipv6 " + asio::ip::address_v6(raw).to_string();
      break;
    }
    default:
      co_return false;
  }
  if (!co_await read_exactly(socket, bytes, 2)) co_return false;
  upstream.record(text + " " + std::to_string(bytes[0] << 8 | bytes[1]));
  const std::array<std::uint8_t, 10> answer{5, static_cast<std::uint8_t>(reply), 0, 1, 0, 0, 0, 0, 0, 0};
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(answer), use_tuple);
  co_return !ec && reply == 0;
}

asio::awaitable<bool> serve_http(tcp::socket& socket, int status, RecordingUpstream& upstream) {
  std::string head;
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", use_tuple);
  if (ec) co_return false;
  upstream.record(head.substr(0, head.find("\r\n")));
  const auto answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n\r\n";
  auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(answer), use_tuple);
  co_return !wec && status == 200;
}

asio::awaitable<void> serve(tcp::socket socket, RecordingUpstream::Protocol protocol, int reply,
                            RecordingUpstream& upstream) {
  const bool open = protocol == RecordingUpstream::Protocol::socks5 ? co_await serve_socks5(socket, reply, upstream)
                                                                    : co_await serve_http(socket, reply, upstream);
  if (!open) co_return;
  std::array<char, 1024> sink{};
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> accept(tcp::acceptor acceptor, RecordingUpstream::Protocol protocol, int reply,
                             RecordingUpstream& upstream) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), protocol, reply, upstream), asio::detached);
  }
}
}  // namespace

RecordingUpstream::RecordingUpstream(Protocol protocol, int reply) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(io_, accept(std::move(acceptor), protocol, reply, *this), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

RecordingUpstream::~RecordingUpstream() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> RecordingUpstream::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RecordingUpstream::record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

}  // namespace clash::test

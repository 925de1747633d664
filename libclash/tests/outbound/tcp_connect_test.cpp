// connect_tcp over loopback: at once, refused, and a handshake that never
// ends (a listener whose queue is full drops the SYN) held to the time-out.

#include "transport/tcp_connect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace clash {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A listening socket on loopback with the given queue, never accepting.
struct Listening {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  explicit Listening(int backlog) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, backlog);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~Listening() { ::close(fd); }
};

// A port nothing listens on.
std::uint16_t closed_port() {
  Listening gone(1);
  return gone.port;
}

error_code connect_to(const std::string& host, std::optional<asio::ip::address> ip, std::uint16_t port,
                      std::uint16_t* reached = nullptr) {
  asio::io_context io;
  auto attempt = [&]() -> asio::awaitable<error_code> {
    auto [ec, socket] = co_await connect_tcp(io.get_executor(), host, ip, port, 300ms);
    if (!ec && reached) *reached = socket.remote_endpoint().port();
    EXPECT_EQ(socket.is_open(), !ec);
    co_return ec;
  };
  auto done = asio::co_spawn(io, attempt, asio::use_future);
  io.run();
  return done.get();
}

TEST(TcpConnect, ConnectsToAKnownAddressOrALiteralHost) {
  Listening origin(16);
  const auto loopback = asio::ip::make_address("127.0.0.1");
  std::uint16_t reached = 0;
  EXPECT_FALSE(connect_to("example.test", loopback, origin.port, &reached));
  EXPECT_EQ(reached, origin.port);
  reached = 0;
  EXPECT_FALSE(connect_to("127.0.0.1", std::nullopt, origin.port, &reached));
  EXPECT_EQ(reached, origin.port);
}

TEST(TcpConnect, ARefusedConnectSaysSo) {
  EXPECT_EQ(connect_to("127.0.0.1", std::nullopt, closed_port()), asio::error::connection_refused);
}

TEST(TcpConnect, AHandshakeThatNeverEndsTimesOut) {
  Listening full(0);
  // Fills the queue: from here on the listener drops new SYNs.
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(full.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(connect_to("127.0.0.1", std::nullopt, full.port), asio::error::timed_out);
  ::close(first);
}

}  // namespace
}  // namespace clash

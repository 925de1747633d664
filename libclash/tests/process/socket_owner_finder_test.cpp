#include "process/socket_owner_finder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace clash {
namespace {

namespace ip = boost::asio::ip;
using tcp = ip::tcp;
using udp = ip::udp;

std::string own_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void expect_self(const std::optional<ProcessInfo>& found) {
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, ::getpid());
  EXPECT_EQ(found->path, own_exe());
  EXPECT_EQ(found->name, std::filesystem::path(own_exe()).filename().string());
}

TEST(SocketOwnerFinder, FindsTheProgramBehindTcpAndUdpSockets) {
  boost::asio::io_context io;
  SocketOwnerFinder finder;

  tcp::acceptor listener(io, {ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(listener.local_endpoint());
  const auto local = client.local_endpoint();
  const std::uint16_t inbound[] = {listener.local_endpoint().port()};
  expect_self(finder.find(Network::tcp, local.address(), local.port(), inbound));
  // As a dual-stack listener reports an IPv4 client.
  expect_self(finder.find(Network::tcp, ip::make_address("::ffff:127.0.0.1"), local.port(), inbound));

  udp::socket bound(io, {ip::make_address("127.0.0.1"), 0});
  expect_self(finder.find(Network::udp, bound.local_endpoint().address(), bound.local_endpoint().port()));
  // An unconnected socket on the wildcard address sends from 127.0.0.1 too.
  udp::socket wildcard(io, {ip::address_v4::any(), 0});
  expect_self(finder.find(Network::udp, ip::make_address("127.0.0.1"), wildcard.local_endpoint().port()));
}

TEST(SocketOwnerFinder, FailedLookupsFindNothing) {
  boost::asio::io_context io;
  SocketOwnerFinder finder;
  tcp::acceptor listener(io, {ip::make_address("127.0.0.1"), 0});
  tcp::socket client(io);
  client.connect(listener.local_endpoint());
  const auto local = client.local_endpoint();
  udp::socket wildcard(io, {ip::address_v4::any(), 0});
  const auto udp_port = wildcard.local_endpoint().port();
  // A port nothing holds: the one of a socket closed again.
  std::uint16_t closed_port = 0;
  {
    udp::socket gone(io, {ip::make_address("127.0.0.1"), 0});
    closed_port = gone.local_endpoint().port();
  }
  const std::uint16_t other_inbound[] = {static_cast<std::uint16_t>(listener.local_endpoint().port() ^ 1)};

  const struct {
    const char* name;
    Network network;
    const char* address;
    std::uint16_t port;
    std::span<const std::uint16_t> inbound;
  } cases[] = {
      {"no socket on the port", Network::udp, "127.0.0.1", closed_port, {}},
      {"another host's address, though a local socket has the port", Network::udp, "192.0.2.7", udp_port, {}},
      {"a TCP socket connected elsewhere", Network::tcp, "127.0.0.1", local.port(), other_inbound},
      {"a TCP socket without our ports", Network::tcp, "127.0.0.1", local.port(), {}},
      {"port zero", Network::udp, "127.0.0.1", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(finder.find(c.network, ip::make_address(c.address), c.port, c.inbound));
  }
  EXPECT_FALSE(finder.is_local(ip::make_address("192.0.2.7")));
  EXPECT_TRUE(finder.is_local(ip::make_address("::1")));
}

}  // namespace
}  // namespace clash

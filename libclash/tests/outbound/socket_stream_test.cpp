// Reads over a real loopback connection: what a read leaves in the kernel,
// reads that must not wait, and a reset met by one that is still reported.

#include "outbound/shadowsocks_stream.hpp"
#include "runtime/buffer_pool.hpp"
#include "transport/socket_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <vector>

namespace clash {
namespace {

using asio::ip::tcp;

// Our end as a SocketStream, the peer's as a plain socket.
struct Pair {
  asio::io_context io;
  tcp::socket peer{io};
  std::unique_ptr<SocketStream> ours;

  Pair() {
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(io);
    client.open(tcp::v4());
    // Room for everything the peer sends before we read.
    client.set_option(asio::socket_base::receive_buffer_size(8 << 20));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    ours = std::make_unique<SocketStream>(std::move(client));
  }

  // Blocks until n bytes the peer sent wait in our receive queue.
  void wait_queued(std::size_t n) {
    for (;;) {
      int queued = 0;
      ::ioctl(ours->socket().native_handle(), FIONREAD, &queued);
      if (static_cast<std::size_t>(queued) >= n) return;
      ::usleep(1000);
    }
  }

  template <class F>
  auto run(F f) {
    auto done = asio::co_spawn(io, f, asio::use_future);
    io.restart();
    io.run();
    return done.get();
  }
};

TEST(SocketStreamReads, DrainedFollowsWhatTheLastReadLeft) {
  Pair p;
  const std::vector<std::uint8_t> sent(100, 7);
  asio::write(p.peer, asio::buffer(sent));
  p.wait_queued(sent.size());
  std::vector<std::uint8_t> got(1000);
  auto [ec, n] = p.run([&]() { return p.ours->read_some(asio::buffer(got.data(), 10)); });
  ASSERT_FALSE(ec);
  EXPECT_EQ(n, 10u);
  EXPECT_FALSE(p.ours->drained()) << "a read that filled its buffer left bytes behind";
  std::tie(ec, n) = p.run([&]() { return p.ours->read_some(asio::buffer(got)); });
  ASSERT_FALSE(ec);
  EXPECT_EQ(n, 90u);
  EXPECT_TRUE(p.ours->drained());
}

TEST(SocketStreamReads, ReadReadyNeverWaitsAndAResetItMeetsIsReportedNext) {
  Pair p;
  std::vector<std::uint8_t> got(1000);
  EXPECT_EQ(p.ours->read_ready(asio::buffer(got)), 0u) << "nothing sent yet";
  asio::write(p.peer, asio::buffer(std::vector<std::uint8_t>(100, 1)));
  p.wait_queued(100);
  EXPECT_EQ(p.ours->read_ready(asio::buffer(got)), 100u);

  p.peer.set_option(asio::socket_base::linger(true, 0));
  p.peer.close();  // a reset
  for (int i = 0; i < 1000; ++i) {
    if (p.ours->read_ready(asio::buffer(got)) != 0 || !p.ours->drained()) break;
    ::usleep(1000);
  }
  auto [ec, n] = p.run([&]() { return p.ours->read_some(asio::buffer(got)); });
  EXPECT_EQ(ec, asio::error::connection_reset) << ec.message();
  EXPECT_EQ(n, 0u);
}

// Everything the server already sent reaches the relay's buffer in one read,
// not one socket read's worth at a time.
TEST(SocketStreamReads, AnEncryptedReadTakesWhatIsBufferedUpToTheReadersBuffer) {
  Pair p;
  const auto method = proto::ShadowsocksMethod::aes_256_gcm;
  const auto key = proto::shadowsocks_master_key(method, "buffered");
  std::vector<std::uint8_t> plain(600 * 1024);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 31 >> 5);
  proto::ShadowsocksEncryptor server(method, key);
  std::vector<std::uint8_t> wire;
  ASSERT_TRUE(server.seal(plain, wire));
  asio::write(p.peer, asio::buffer(wire));
  p.wait_queued(wire.size());

  ShadowsocksStream stream(std::move(p.ours), method, key);
  std::vector<std::uint8_t> got(PooledBuffer::size);
  auto [ec, n] = p.run([&]() { return stream.read_some(asio::buffer(got)); });
  ASSERT_FALSE(ec);
  EXPECT_GT(n, got.size() * 3 / 4) << "the read stopped at one socket read";
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), plain.begin()));
}

}  // namespace
}  // namespace clash

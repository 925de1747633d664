// VMess and VLESS datagram channels keep datagram boundaries however the
// server's bytes are cut into reads, and send the request only once.

#include "outbound/vless_datagram_channel.hpp"
#include "outbound/vmess_datagram_channel.hpp"
#include "proto/vless_header.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace clash {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out the server's bytes in reads of at most piece bytes; records writes.
class ScriptedStream final : public ProxyStream {
 public:
  ScriptedStream(asio::any_io_executor executor, Bytes incoming, std::size_t piece, Bytes& written)
      : executor_(std::move(executor)), incoming_(std::move(incoming)), piece_(piece), written_(written) {}
  asio::any_io_executor get_executor() override { return executor_; }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override {
    if (at_ == incoming_.size()) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    const std::size_t n = std::min({piece_, buffer.size(), incoming_.size() - at_});
    std::copy_n(incoming_.begin() + static_cast<std::ptrdiff_t>(at_), n, static_cast<std::uint8_t*>(buffer.data()));
    at_ += n;
    co_return std::tuple{error_code{}, n};
  }
  asio::awaitable<error_code> write(asio::const_buffer buffer) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer.data());
    written_.insert(written_.end(), p, p + buffer.size());
    co_return error_code{};
  }
  void close() override {}

 private:
  asio::any_io_executor executor_;
  Bytes incoming_;
  std::size_t piece_;
  std::size_t at_ = 0;
  Bytes& written_;
};

const Bytes datagrams[] = {Bytes{'a'}, Bytes(1400, 'b'), Bytes{'c', 0, 'd'}};
const std::size_t piece_sizes[] = {1, 3, 1 << 20};

// Receives until the channel fails; what came, and the final error.
std::pair<std::vector<Bytes>, error_code> receive_all(asio::io_context& io, DatagramChannel& channel) {
  std::vector<Bytes> got;
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<error_code> {
    for (;;) {
      Bytes d;
      if (auto ec = co_await channel.receive(d); ec) co_return ec;
      got.push_back(d);
    }
  }, asio::use_future);
  io.run();
  io.restart();
  return {got, done.get()};
}

void send_all(asio::io_context& io, DatagramChannel& channel) {
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<error_code> {
    for (const auto& d : datagrams)
      if (auto ec = co_await channel.send(d); ec) co_return ec;
    co_return error_code{};
  }, asio::use_future);
  io.run();
  io.restart();
  ASSERT_FALSE(done.get());
}

TEST(VmessDatagramChannel, OneChunkPerDatagramEachWay) {
  const auto target = proto::SocksAddress::from_host("127.0.0.1", 53);
  const std::uint8_t options =
      proto::vmess_option::chunk_stream | proto::vmess_option::chunk_masking | proto::vmess_option::global_padding;
  const auto header = proto::VmessRequestHeader::random(target, proto::VmessSecurity::chacha20_poly1305,
                                                        proto::VmessRequestHeader::Command::udp, options);
  const Bytes request = {'R', 'E', 'Q'};
  for (std::size_t piece : piece_sizes) {
    SCOPED_TRACE(piece);
    Bytes answer;
    ASSERT_TRUE(proto::generate_vmess_response(header, answer));
    proto::VmessBodyEncoder server(header, proto::VmessDirection::response);
    for (const auto& d : datagrams) ASSERT_TRUE(server.seal(d, answer));
    ASSERT_TRUE(server.finish(answer));
    asio::io_context io;
    Bytes written;
    VmessDatagramChannel channel(std::make_unique<ScriptedStream>(io.get_executor(), answer, piece, written), header,
                                 request);
    send_all(io, channel);
    // The request once, then the datagrams as the server's decoder reads them.
    ASSERT_TRUE(std::equal(request.begin(), request.end(), written.begin()));
    proto::VmessBodyDecoder peer(header, proto::VmessDirection::request);
    Bytes up;
    ASSERT_EQ(peer.feed(std::span(written).subspan(request.size()), up), proto::DecodeStatus::ok);
    Bytes joined;
    for (const auto& d : datagrams) joined.insert(joined.end(), d.begin(), d.end());
    EXPECT_EQ(up, joined);

    const auto [got, ec] = receive_all(io, channel);
    EXPECT_EQ(got, std::vector<Bytes>(std::begin(datagrams), std::end(datagrams)));
    EXPECT_EQ(ec, asio::error::eof) << "the end chunk ends the channel";
  }
}

TEST(VmessDatagramChannel, ForgedAnswerEndsTheChannel) {
  const auto header = proto::VmessRequestHeader::random(proto::SocksAddress::from_host("127.0.0.1", 53),
                                                        proto::VmessSecurity::aes_128_gcm,
                                                        proto::VmessRequestHeader::Command::udp);
  Bytes answer;
  ASSERT_TRUE(proto::generate_vmess_response(header, answer));
  proto::VmessBodyEncoder server(header, proto::VmessDirection::response);
  ASSERT_TRUE(server.seal(datagrams[1], answer));
  answer[answer.size() - 20] ^= 1;
  asio::io_context io;
  Bytes written;
  VmessDatagramChannel channel(std::make_unique<ScriptedStream>(io.get_executor(), answer, 1 << 20, written), header,
                               {});
  const auto [got, ec] = receive_all(io, channel);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(ec, asio::error::connection_aborted);
}

TEST(VlessDatagramChannel, LengthPrefixedDatagramsEachWay) {
  const Bytes request = {'R', 'E', 'Q'};
  for (std::size_t piece : piece_sizes) {
    SCOPED_TRACE(piece);
    Bytes answer;
    proto::generate_vless_response(answer);
    for (const auto& d : datagrams) ASSERT_TRUE(proto::generate_vless_udp(d, answer));
    asio::io_context io;
    Bytes written;
    VlessDatagramChannel channel(std::make_unique<ScriptedStream>(io.get_executor(), answer, piece, written), request);
    send_all(io, channel);
    Bytes expected = request;
    for (const auto& d : datagrams) ASSERT_TRUE(proto::generate_vless_udp(d, expected));
    EXPECT_EQ(written, expected);
    const auto [got, ec] = receive_all(io, channel);
    EXPECT_EQ(got, std::vector<Bytes>(std::begin(datagrams), std::end(datagrams)));
    EXPECT_EQ(ec, asio::error::eof);
  }
}

}  // namespace
}  // namespace clash

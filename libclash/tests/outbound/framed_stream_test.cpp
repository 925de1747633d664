// Writes of every size through the Shadowsocks and VMess streams come out on
// the wire as the peer's decoder expects them, in order.

#include "outbound/shadowsocks_stream.hpp"
#include "outbound/vmess_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace clash {
namespace {

// Records what is written; reads never come.
class WireRecorder final : public ProxyStream {
 public:
  explicit WireRecorder(asio::any_io_executor executor, std::vector<std::uint8_t>& wire)
      : executor_(std::move(executor)), wire_(wire) {}
  asio::any_io_executor get_executor() override { return executor_; }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer) override {
    co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
  }
  asio::awaitable<error_code> write(asio::const_buffer buffer) override {
    const auto* p = static_cast<const std::uint8_t*>(buffer.data());
    wire_.insert(wire_.end(), p, p + buffer.size());
    co_return error_code{};
  }
  void close() override {}

 private:
  asio::any_io_executor executor_;
  std::vector<std::uint8_t>& wire_;
};

// 1 byte, a chunk and a bit, and writes larger than one pooled buffer.
const std::size_t write_sizes[] = {1, 16385, 300000, 700001, 0, 5};

std::vector<std::uint8_t> pattern(std::size_t n, std::size_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) >> 3);
  return v;
}

// Writes every size through the stream make() builds over the recorder and
// hands the wire bytes to decode, which must give back what was written.
void check_round_trip(const std::function<std::unique_ptr<FramedStream>(std::unique_ptr<ProxyStream>)>& make,
                      const std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>& decode) {
  asio::io_context io;
  std::vector<std::uint8_t> wire;
  auto stream = make(std::make_unique<WireRecorder>(io.get_executor(), wire));
  std::vector<std::uint8_t> sent;
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<error_code> {
    for (std::size_t i = 0; i < std::size(write_sizes); ++i) {
      const auto piece = pattern(write_sizes[i], i);
      sent.insert(sent.end(), piece.begin(), piece.end());
      const auto buffer = asio::buffer(piece);
      if (auto ec = co_await stream->write(buffer); ec) co_return ec;
    }
    co_return error_code{};
  }, asio::use_future);
  io.run();
  ASSERT_FALSE(done.get());
  EXPECT_EQ(decode(wire), sent);
}

TEST(FramedStreamWrites, ShadowsocksEveryMethodDecodesToWhatWasWritten) {
  for (auto method : {proto::ShadowsocksMethod::aes_128_gcm, proto::ShadowsocksMethod::aes_256_gcm,
                      proto::ShadowsocksMethod::chacha20_ietf_poly1305,
                      proto::ShadowsocksMethod::xchacha20_ietf_poly1305}) {
    SCOPED_TRACE(static_cast<int>(method));
    const auto key = proto::shadowsocks_master_key(method, "framed");
    check_round_trip(
        [&](std::unique_ptr<ProxyStream> inner) {
          return std::make_unique<ShadowsocksStream>(std::move(inner), method, key);
        },
        [&](std::span<const std::uint8_t> wire) {
          proto::ShadowsocksDecryptor peer(method, key);
          std::vector<std::uint8_t> plain;
          EXPECT_EQ(peer.feed(wire, plain), proto::DecodeStatus::ok);
          return plain;
        });
  }
}

TEST(FramedStreamWrites, VmessEverySecurityDecodesToWhatWasWritten) {
  using proto::VmessSecurity;
  for (auto security : {VmessSecurity::aes_128_gcm, VmessSecurity::chacha20_poly1305, VmessSecurity::none}) {
    SCOPED_TRACE(static_cast<int>(security));
    const auto header = proto::VmessRequestHeader::random(proto::SocksAddress::from_host("example.com", 80),
                                                          security, proto::VmessRequestHeader::Command::tcp);
    check_round_trip(
        [&](std::unique_ptr<ProxyStream> inner) { return std::make_unique<VmessStream>(std::move(inner), header); },
        [&](std::span<const std::uint8_t> wire) {
          proto::VmessBodyDecoder peer(header, proto::VmessDirection::request);
          std::vector<std::uint8_t> plain;
          EXPECT_EQ(peer.feed(wire, plain), proto::DecodeStatus::ok);
          return plain;
        });
  }
}

}  // namespace
}  // namespace clash

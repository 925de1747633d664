// The obfs and Mux.Cool carriers against wire bytes cut at every place a
// network could cut them: what the server sent comes out whole and in order,
// what we write goes out in the form the server parses.

#include "transport/mux_cool_stream.hpp"
#include "transport/obfs_http_stream.hpp"
#include "transport/obfs_tls_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

namespace clash {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes be16(std::size_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }

// Hands out the server's bytes in reads of at most `cut` bytes, then ends;
// records what is written.
class ScriptedPeer final : public ProxyStream {
 public:
  ScriptedPeer(asio::any_io_executor executor, Bytes incoming, std::size_t cut, Bytes& written)
      : executor_(std::move(executor)), incoming_(std::move(incoming)), cut_(cut), written_(written) {}
  asio::any_io_executor get_executor() override { return executor_; }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override {
    if (pos_ == incoming_.size()) co_return std::tuple{error_code(asio::error::eof), std::size_t{0}};
    const auto n = std::min({cut_, buffer.size(), incoming_.size() - pos_});
    std::memcpy(buffer.data(), incoming_.data() + pos_, n);
    pos_ += n;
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
  std::size_t pos_ = 0;
  std::size_t cut_;
  Bytes& written_;
};

using Make = std::function<std::unique_ptr<ProxyStream>(std::unique_ptr<ProxyStream>)>;

struct Outcome {
  Bytes read;         // everything read until the stream ended
  error_code ended;   // how it ended
  Bytes written;      // the wire form of `writes`
};

// Writes each of writes, then reads until the stream ends.
Outcome run(const Make& make, const Bytes& incoming, std::size_t cut, const std::vector<Bytes>& writes) {
  asio::io_context io;
  Outcome out;
  auto stream = make(std::make_unique<ScriptedPeer>(io.get_executor(), incoming, cut, out.written));
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (const auto& w : writes) {
      if (auto ec = co_await stream->write(asio::buffer(w)); ec) {
        out.ended = ec;
        co_return;
      }
    }
    std::array<std::uint8_t, 700> chunk{};
    for (;;) {
      auto [ec, n] = co_await stream->read_some(asio::buffer(chunk));
      out.read.insert(out.read.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      if (ec) {
        out.ended = ec;
        co_return;
      }
    }
  }, asio::use_future);
  io.run();
  done.get();
  return out;
}

const std::size_t cuts[] = {1, 2, 3, 5, 7, 64, 100000};

Bytes pattern(std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

Bytes mux_frame(std::uint16_t id, std::uint8_t status, const Bytes& data, bool with_data = true) {
  Bytes meta = cat({be16(id), {status, static_cast<std::uint8_t>(with_data ? 1 : 0)}});
  if (status == 0x01) meta = cat({meta, {0x01, 0x00, 0x50, 0x02, 0x01, 'x'}});
  Bytes frame = cat({be16(meta.size()), meta});
  if (with_data) frame = cat({frame, be16(data.size()), data});
  return frame;
}

TEST(MuxCoolStream, ReadsOurSessionsDataSkipsTheRestAndEndsOnItsEndFrame) {
  const auto big = pattern(20000);
  const auto incoming = cat({mux_frame(1, 0x02, bytes("first ")), mux_frame(1, 0x04, {}, false),
                             mux_frame(7, 0x02, bytes("another session")), mux_frame(1, 0x02, {}, false),
                             mux_frame(1, 0x02, big), mux_frame(1, 0x03, {}, false),
                             mux_frame(1, 0x02, bytes("after the end"))});
  for (auto cut : cuts) {
    SCOPED_TRACE(cut);
    const auto r = run([](auto inner) { return std::make_unique<MuxCoolStream>(std::move(inner)); }, incoming, cut, {});
    EXPECT_EQ(r.read, cat({bytes("first "), big}));
    EXPECT_EQ(r.ended, asio::error::eof);
  }
}

TEST(MuxCoolStream, OpensWithANewFrameThenKeepsAndSplitsLongWrites) {
  const auto big = pattern(70000);
  const auto r =
      run([](auto inner) { return std::make_unique<MuxCoolStream>(std::move(inner)); }, {}, 1, {bytes("hi"), big});
  const Bytes opening{0x00, 0x0c, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x00, 0x02, 'h', 'i'};
  ASSERT_GE(r.written.size(), opening.size());
  EXPECT_EQ(Bytes(r.written.begin(), r.written.begin() + static_cast<std::ptrdiff_t>(opening.size())), opening);
  const Bytes first_keep = cat({{0x00, 0x04, 0x00, 0x01, 0x02, 0x01}, be16(0xffff)});
  const auto rest = Bytes(r.written.begin() + static_cast<std::ptrdiff_t>(opening.size()), r.written.end());
  ASSERT_EQ(rest.size(), 8 + 0xffff + 8 + (70000 - 0xffff));
  EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 8), first_keep);
  EXPECT_EQ(Bytes(rest.begin() + 8 + 0xffff, rest.begin() + 16 + 0xffff),
            cat({{0x00, 0x04, 0x00, 0x01, 0x02, 0x01}, be16(70000 - 0xffff)}));
}

Bytes record(std::uint8_t type, const Bytes& body, std::uint8_t minor = 0x03) {
  return cat({{type, 0x03, minor}, be16(body.size()), body});
}

Make obfs_tls() {
  return [](auto inner) { return std::make_unique<ObfsTlsStream>(std::move(inner), "cdn.example.com"); };
}

TEST(ObfsTlsStream, TakesTheServersDataFromAfterItsChangeCipherSpec) {
  const auto server_hello = record(0x16, cat({{0x02, 0x00, 0x00, 0x46}, pattern(0x46)}), 0x01);
  const auto big = pattern(16384);
  const auto incoming = cat({server_hello, record(0x14, {0x01}), record(0x16, bytes("first data")),
                             record(0x17, big), record(0x17, bytes("!")), record(0x15, {0x01, 0x00}),
                             record(0x17, bytes("after the alert"))});
  for (auto cut : cuts) {
    SCOPED_TRACE(cut);
    const auto r = run(obfs_tls(), incoming, cut, {});
    EXPECT_EQ(r.read, cat({bytes("first data"), big, bytes("!")}));
    EXPECT_EQ(r.ended, asio::error::eof);
  }
}

TEST(ObfsTlsStream, RefusesWhatNoServerOfItsKindSends) {
  const struct {
    const char* name;
    Bytes incoming;
  } cases[] = {
      {"application data before the handshake ends", record(0x17, bytes("early"))},
      {"not a TLS record", bytes("HTTP/1.1 200 OK\r\n\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(obfs_tls(), c.incoming, 100000, {});
    EXPECT_TRUE(r.read.empty());
    EXPECT_TRUE(r.ended);
    EXPECT_NE(r.ended, asio::error::eof);
  }
}

TEST(ObfsTlsStream, SendsTheFirstWriteAsTheHellosTicketAndTheRestAsRecords) {
  const auto header = bytes("salt and request header");
  const auto big = pattern(40000);
  const auto r = run(obfs_tls(), {}, 1, {header, big});
  const auto& w = r.written;
  ASSERT_GT(w.size(), 9u);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 3), (Bytes{0x16, 0x03, 0x01}));
  const std::size_t hello_len = static_cast<std::size_t>(w[3]) << 8 | w[4];
  ASSERT_GE(w.size(), 5 + hello_len);
  EXPECT_EQ(w[5], 0x01);  // ClientHello
  const std::string hello(w.begin() + 5, w.begin() + 5 + static_cast<std::ptrdiff_t>(hello_len));
  const auto ticket = std::string("\x00\x23", 2) + std::string(1, '\0') + std::string(1, char(header.size())) +
                      std::string(header.begin(), header.end());
  EXPECT_NE(hello.find(ticket), std::string::npos) << "the session ticket holds the first write";
  EXPECT_NE(hello.find("cdn.example.com"), std::string::npos) << "the server name";
  // A well-formed ClientHello: the extensions fill their block exactly, each once.
  const auto u8 = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<std::uint8_t>(hello[i])); };
  std::size_t at = 4 + 2 + 32;                  // type and length, version, random
  at += 1 + u8(at);                             // session ID
  at += 2 + (u8(at) << 8 | u8(at + 1));         // cipher suites
  at += 1 + u8(at);                             // compression methods
  ASSERT_LE(at + 2, hello.size());
  EXPECT_EQ(at + 2 + (u8(at) << 8 | u8(at + 1)), hello.size());
  std::vector<std::size_t> types;
  for (at += 2; at + 4 <= hello.size();) {
    types.push_back(u8(at) << 8 | u8(at + 1));
    at += 4 + (u8(at + 2) << 8 | u8(at + 3));
  }
  EXPECT_EQ(at, hello.size());
  auto sorted = types;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an extension twice";
  // The rest: application-data records of at most 16 KiB, carrying big in order.
  Bytes carried;
  std::size_t pos = 5 + hello_len;
  while (pos < w.size()) {
    ASSERT_GE(w.size() - pos, 5u);
    EXPECT_EQ(Bytes(w.begin() + pos, w.begin() + pos + 3), (Bytes{0x17, 0x03, 0x03}));
    const std::size_t len = static_cast<std::size_t>(w[pos + 3]) << 8 | w[pos + 4];
    EXPECT_LE(len, 16384u);
    ASSERT_GE(w.size() - pos - 5, len);
    carried.insert(carried.end(), w.begin() + pos + 5, w.begin() + pos + 5 + len);
    pos += 5 + len;
  }
  EXPECT_EQ(carried, big);
}

Make obfs_http() {
  return [](auto inner) { return std::make_unique<ObfsHttpStream>(std::move(inner), "cdn.example.com:8080"); };
}

TEST(ObfsHttpStream, SkipsTheUpgradeAnswerAndPassesWhatFollows) {
  const auto incoming = bytes(
      "HTTP/1.1 101 Switching Protocols\r\nServer: nginx/1.2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: x\r\n\r\nserver data \r\n\r\n kept as sent");
  for (auto cut : cuts) {
    SCOPED_TRACE(cut);
    const auto r = run(obfs_http(), incoming, cut, {bytes("request"), bytes(" more")});
    EXPECT_EQ(r.read, bytes("server data \r\n\r\n kept as sent"));
    EXPECT_EQ(r.ended, asio::error::eof);
    const std::string written(r.written.begin(), r.written.end());
    EXPECT_EQ(written.rfind("GET / HTTP/1.1\r\nHost: cdn.example.com:8080\r\n", 0), 0u) << written;
    EXPECT_NE(written.find("\r\nContent-Length: 7\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.substr(written.size() - 16), "\r\n\r\nrequest more");
  }
}

TEST(ObfsHttpStream, RefusesAnAnswerThatIsNotAnUpgrade) {
  const struct {
    const char* name;
    std::string incoming;
  } cases[] = {
      {"a web page", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
      {"endless header", "HTTP/1.1 101 Switching Protocols\r\n" + std::string(20000, 'h')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(obfs_http(), bytes(c.incoming), 100000, {bytes("request")});
    EXPECT_TRUE(r.read.empty());
    EXPECT_TRUE(r.ended);
    EXPECT_NE(r.ended, asio::error::eof);
  }
}

}  // namespace
}  // namespace clash

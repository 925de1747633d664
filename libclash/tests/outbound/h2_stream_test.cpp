// Our HTTP/2 stream against an nghttp2 server of the test's own that echoes
// the request body into the response body, with flow-control windows far
// smaller than one write: a write held back must read the window updates in
// itself when nobody reads, and every byte must come back in order.

#include "transport/h2_stream.hpp"
#include "transport/socket_stream.hpp"

#include <nghttp2/nghttp2.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

namespace clash {
namespace {

using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One connection, one stream: records the request's headers and sends every
// body byte back as response data.
struct EchoServer {
  nghttp2_session* session = nullptr;
  std::int32_t stream_id = -1;
  std::string authority, path, method;
  std::string pending;  // received, not yet sent back
  bool request_ended = false;

  explicit EchoServer(std::uint32_t window) {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
               const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
          auto& s = *static_cast<EchoServer*>(user);
          s.stream_id = frame->hd.stream_id;
          const std::string n(reinterpret_cast<const char*>(name), namelen);
          const std::string v(reinterpret_cast<const char*>(value), valuelen);
          if (n == ":authority") s.authority = v;
          if (n == ":path") s.path = v;
          if (n == ":method") s.method = v;
          return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, [](nghttp2_session* session, const nghttp2_frame* frame,
                                                                void* user) {
      auto& s = *static_cast<EchoServer*>(user);
      if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == s.stream_id) {
        nghttp2_data_provider body{};
        body.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length, std::uint32_t*,
                                nghttp2_data_source*, void* user) -> ssize_t {
          auto& s = *static_cast<EchoServer*>(user);
          if (s.pending.empty()) return NGHTTP2_ERR_DEFERRED;
          const auto n = std::min(length, s.pending.size());
          std::memcpy(buf, s.pending.data(), n);
          s.pending.erase(0, n);
          return static_cast<ssize_t>(n);
        };
        const std::array status{nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(":status")),
                                           reinterpret_cast<std::uint8_t*>(const_cast<char*>("200")), 7, 3,
                                           NGHTTP2_NV_FLAG_NONE}};
        nghttp2_submit_response(session, s.stream_id, status.data(), status.size(), &body);
      }
      return 0;
    });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session* session, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
               void* user) {
          auto& s = *static_cast<EchoServer*>(user);
          s.pending.append(reinterpret_cast<const char*>(data), len);
          nghttp2_session_resume_data(session, id);
          return 0;
        });
    nghttp2_session_server_new(&session, cb, this);
    nghttp2_session_callbacks_del(cb);
    const std::array settings{nghttp2_settings_entry{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window},
                              nghttp2_settings_entry{NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384}};
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  }
  ~EchoServer() { nghttp2_session_del(session); }

  asio::awaitable<void> serve(tcp::socket socket) {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      for (;;) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session, &data);
        if (n <= 0) break;
        auto [ec, written] = co_await asio::async_write(socket, asio::buffer(data, static_cast<std::size_t>(n)),
                                                        use_tuple);
        if (ec) co_return;
      }
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
      if (ec || nghttp2_session_mem_recv(session, chunk.data(), n) < 0) co_return;
    }
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

struct Case {
  const char* name;
  std::uint32_t server_window;  // the window the server gives each stream
  std::size_t bytes;            // one write of this size, then read back
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class H2StreamEcho : public ::testing::TestWithParam<Case> {};

TEST_P(H2StreamEcho, AWriteLargerThanTheWindowGoesOutWholeAndComesBackInOrder) {
  const auto c = GetParam();
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  EchoServer server(c.server_window);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (!ec) co_await server.serve(std::move(socket));
  }, asio::detached);
  const auto sent = pattern(c.bytes);
  std::string received;
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<error_code> {
    tcp::socket socket(io);
    auto [ec] = co_await socket.async_connect(acceptor.local_endpoint(), use_tuple);
    if (ec) co_return ec;
    auto [stream, error] =
        co_await H2Stream::open(std::make_unique<SocketStream>(std::move(socket)), "h2.test", "/tunnel");
    if (!stream) co_return asio::error::make_error_code(asio::error::not_connected);
    // The write alone, nobody reading: it must take the window updates in itself.
    if (auto wec = co_await stream->write(asio::buffer(sent)); wec) co_return wec;
    std::array<char, 5000> chunk{};
    while (received.size() < sent.size()) {
      auto [rec, n] = co_await stream->read_some(asio::buffer(chunk));
      if (rec) co_return rec;
      received.append(chunk.data(), n);
    }
    stream->close();
    co_return error_code{};
  }, asio::use_future);
  // A bound on failure only: a stream that deadlocks fails here instead of hanging.
  io.run_for(std::chrono::seconds(60));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the exchange never finished";
  EXPECT_FALSE(done.get());
  EXPECT_EQ(server.method, "PUT");
  EXPECT_EQ(server.authority, "h2.test");
  EXPECT_EQ(server.path, "/tunnel");
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

INSTANTIATE_TEST_SUITE_P(Windows, H2StreamEcho,
                         ::testing::Values(Case{"small_window", 4096, 200000}, Case{"one_frame_window", 16384, 400000},
                                           Case{"default_window", 65535, 1500000}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clash

// The controller's streams over real WebSockets, read by a Beast client as a
// dashboard in a browser would.

#include "engine/engine.hpp"
#include "support/processes.hpp"
#include "support/wait_and_read.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>
#include <optional>
#include <thread>

namespace clash {
namespace {

using clash::test::eventually;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Polls until done() holds; false after ten seconds.
// A WebSocket client on its own io_context; every step gives up after ten seconds.
class WsClient {
 public:
  // The handshake's HTTP status: 101 once upgraded.
  int open(std::uint16_t port, const std::string& target, Headers headers = {}, std::string host = {},
           int receive_buffer = 0) {
    // The socket is opened by hand before connecting, so that the receive buffer size is already
    // in force when TCP agrees on its window.
    auto& tcp = beast::get_lowest_layer(ws_);
    boost::system::error_code ec;
    tcp.socket().open(asio::ip::tcp::v4(), ec);
    // A small window makes a client that stops reading hold back the sender soon.
    if (receive_buffer > 0) tcp.socket().set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
    // An error code converts to true when set, so a failed connect returns -1, which no HTTP
    // status can equal.
    if (run([&](auto done) { tcp.async_connect({asio::ip::address_v4::loopback(), port}, done); })) return -1;
    // The decorator runs later, while the handshake request is being built, so it holds its own
    // copy of the headers.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
      for (const auto& [k, v] : headers) r.set(k, v);
    }));
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    websocket::response_type response;
    // The error is dropped on purpose: a refused upgrade counts as an error in Beast, yet the
    // response still holds the status, such as 401 or 503, that the tests want.
    run([&](auto done) { ws_.async_handshake(response, host, target, done); });
    return response.result_int();
  }

  // The next text message; nothing, with error set, when none came.
  std::optional<std::string> read(boost::system::error_code& error) {
    // async_read appends to the buffer, so without this the previous message would stand in front
    // of the new one.
    buffer_.clear();
    error = run([&](auto done) { ws_.async_read(buffer_, done); });
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer_.data());
  }
  // Returns nothing when no message came. Text that is not JSON does not throw but gives a
  // discarded value, which is not an object, so callers that need one have to check for it.
  std::optional<json> read_json() {
    boost::system::error_code ignored;
    auto text = read(ignored);
    if (!text) return std::nullopt;
    return json::parse(*text, nullptr, false);
  }

 private:
  // Makes one asynchronous step blocking: start receives the completion handler and launches the
  // step, then the io_context runs on the test's thread until the step has finished or its
  // deadline has cancelled it.
  template <class Start>
  boost::system::error_code run(Start start) {
    // The deadline is set anew for each step, so a long test is not cut short by the time its
    // earlier steps took.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    boost::system::error_code result = asio::error::timed_out;
    // The trailing pack swallows extra arguments such as a byte count, so one handler fits
    // connecting, the handshake and reading.
    start([&result](boost::system::error_code ec, auto&&...) { result = ec; });
    // The previous run() left the context stopped; without a restart the next run() would return
    // at once and the step would never complete.
    io_.restart();
    io_.run();
    return result;
  }

  // Declared before the stream that is built on it, so it is constructed first and destroyed last.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
};

class ControllerStreams : public ::testing::Test {
 protected:
  // Each test gets its own engine, so subscriber counts start afresh. A failed assertion here
  // makes gtest skip the test body, which may therefore use engine without checking it.
  void SetUp() override {
    EngineOptions options;
    options.controller_port = port;
    options.controller_secret = "s3";
    // A short tick, so that waiting for several messages costs milliseconds.
    options.controller_limits.stream_interval = std::chrono::milliseconds(20);
    std::string error;
    engine = Engine::start(options, Profile{}, error);
    ASSERT_TRUE(engine) << error;
  }
  std::size_t subscribers() const { return engine->logger().subscriber_count(); }

  std::uint16_t port = test::free_port();
  std::unique_ptr<Engine> engine;
};

TEST_F(ControllerStreams, EachTickStreamSendsItsShape) {
  struct Case {
    const char* target;
    std::vector<const char*> keys;
  } cases[] = {
      {"/traffic", {"up", "down"}},
      {"/memory", {"inuse", "oslimit"}},
      {"/connections", {"downloadTotal", "uploadTotal", "connections"}},
  };
  for (const auto& c : cases) {
    WsClient client;
    // A browser page elsewhere that knows the secret.
    ASSERT_EQ(client.open(port, std::string(c.target) + "?token=s3", {{"Origin", "http://dash.example"}}), 101)
        << c.target;
    // A second message shows that the stream goes on after its first one.
    for (int tick = 0; tick < 2; ++tick) {
      const auto message = client.read_json();
      ASSERT_TRUE(message && message->is_object()) << c.target << " tick " << tick;
      for (const char* key : c.keys) EXPECT_TRUE(message->contains(key)) << c.target << ": " << *message;
    }
  }
}

TEST_F(ControllerStreams, LogsSendEachLineAtOrAboveTheLevel) {
  WsClient client;
  ASSERT_EQ(client.open(port, "/logs?level=warning", {{"Authorization", "Bearer s3"}}), 101);
  // The 101 can reach the client before the log subscription is made, and lines written before
  // that might not be delivered.
  ASSERT_TRUE(eventually([&] { return subscribers() == 1; }));
  engine->logger().write(LogLevel::info, "below the level");
  engine->logger().write(LogLevel::warning, "dial failed");
  // The engine may log warnings of its own, so up to 100 messages are looked through. Each must be
  // a warning or an error, so the info line written above would fail the test if it got through.
  for (int i = 0; i < 100; ++i) {
    const auto message = client.read_json();
    ASSERT_TRUE(message);
    ASSERT_TRUE((*message)["type"] == "warning" || (*message)["type"] == "error") << *message;
    if ((*message)["payload"] == "dial failed") return;
  }
  FAIL() << "the warning never came";
}

TEST_F(ControllerStreams, SecretIsCheckedBeforeTheUpgrade) {
  // The last case carries the right token and still gets 403, so the Host check stands apart from
  // the secret. A wrong secret gets 401 whether it comes as a token or as a bearer.
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    std::string host;
    int status;
  } cases[] = {
      {"no secret", "/traffic", {}, "", 401},
      {"wrong token", "/traffic?token=s4", {{"Origin", "http://dash.example"}}, "", 401},
      {"wrong bearer", "/logs", {{"Authorization", "Bearer s4"}}, "", 401},
      {"token", "/traffic?token=s3", {{"Origin", "http://dash.example"}}, "", 101},
      {"bearer", "/memory", {{"Authorization", "Bearer s3"}}, "", 101},
      {"rebound name", "/traffic?token=s3", {}, "evil.example:" + std::to_string(port), 403},
  };
  for (const auto& c : cases) {
    WsClient client;
    EXPECT_EQ(client.open(port, c.target, c.headers, c.host), c.status) << c.name;
  }
}

TEST_F(ControllerStreams, ClientThatStopsReadingIsDroppedWhileTheEngineServes) {
  WsClient slow;
  // The 4096-byte receive buffer fills quickly, since this client reads nothing until all lines
  // have been written.
  ASSERT_EQ(slow.open(port, "/logs?token=s3", {}, {}, 4096), 101);
  ASSERT_TRUE(eventually([&] { return subscribers() == 1; }));
  // Far more than the socket buffers and the client's queue can hold.
  const std::string line(8 * 1024, 'x');
  // 4000 lines of 8192 bytes are 32,768,000 bytes, about 31 MiB.
  constexpr int sent = 4000;
  for (int i = 0; i < sent; ++i) engine->logger().write(LogLevel::warning, line);
  EXPECT_TRUE(eventually([&] { return subscribers() == 0; })) << "the slow client is still subscribed";

  // What was already on its way can still be read after the drop, so some lines may arrive, but
  // fewer than were sent.
  int received = 0;
  boost::system::error_code error;
  while (slow.read(error)) ++received;
  EXPECT_LT(received, sent);
  // A timeout would mean that the connection was still open and merely silent; a different error
  // shows that it had ended.
  EXPECT_NE(error, asio::error::timed_out) << "the slow client was not dropped";

  WsClient next;
  ASSERT_EQ(next.open(port, "/traffic?token=s3"), 101);
  EXPECT_TRUE(next.read_json());
}

TEST_F(ControllerStreams, AtMostSixteenClientsAndNoSubscriptionWithoutOne) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 16; ++i) {
    clients.push_back(std::make_unique<WsClient>());
    ASSERT_EQ(clients.back()->open(port, "/logs?token=s3"), 101) << "client " << i;
  }
  ASSERT_TRUE(eventually([&] { return subscribers() == 16; }));
  WsClient extra;
  // The clients in place are on /logs and this one asks for /traffic, so the limit is shared
  // between the streams and not kept for each.
  EXPECT_EQ(extra.open(port, "/traffic?token=s3"), 503);
  EXPECT_EQ(subscribers(), 16u);

  // Destroying the clients drops their sockets without a WebSocket close handshake, so the
  // controller has to notice the lost connections itself.
  clients.clear();
  EXPECT_TRUE(eventually([&] { return subscribers() == 0; })) << "closed clients keep their log subscriptions";
  bool served = false;
  // A place is freed only once the controller has noticed a drop, so a refusal is tried again for
  // up to about five seconds of pauses.
  for (int attempt = 0; attempt < 500 && !served; ++attempt) {
    WsClient again;
    served = again.open(port, "/traffic?token=s3") == 101;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace clash

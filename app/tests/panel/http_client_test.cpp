#include "base/http_client.hpp"

#include "fake_panel.hpp"
#include "../core/test_http_server.hpp"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tavro {
namespace {

using namespace std::chrono_literals;

// Without time limits only the client's end can stop a wait on a silent
// server; a reply that died with the manager used to leave it waiting forever.
TEST(HttpClientClosing, WaitingRequestsEndCancelledWhenTheClientGoes) {
  testing::SilentServer silent;
  auto client = std::make_unique<HttpClient>(HttpClient::Timeouts{});
  auto get = client->get(QUrl(silent.address() + QStringLiteral("/a")));
  auto post = client->post(QUrl(silent.address() + QStringLiteral("/b")), {{"k", 1}});
  QCoro::waitFor(QCoro::sleepFor(100ms));
  ASSERT_FALSE(get.isReady());
  ASSERT_FALSE(post.isReady());
  client.reset();
  ASSERT_TRUE(get.isReady());
  ASSERT_TRUE(post.isReady());
  for (auto* task : {&get, &post}) {
    const HttpResult result = QCoro::waitFor(std::move(*task));
    EXPECT_EQ(result.error, QStringLiteral("cancelled"));
    EXPECT_FALSE(result.response);
  }
}

// The body is held in memory until it is complete: an endless or oversized
// answer must end at the byte bound, long before the time limit, while an
// answer of exactly the bound still arrives whole.
TEST(HttpClientBounds, AnswersPastTheByteBoundEndEarly) {
  const struct {
    const char* name;
    std::optional<qint64> declared;
    bool arrives;
  } cases[] = {
      {"no length, endless", std::nullopt, false},
      {"declares 1 GiB", qint64{1} << 30, false},
      {"declares one byte over", HttpClient::kMaxBodyBytes + 1, false},
      {"declares exactly the bound", HttpClient::kMaxBodyBytes, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EndlessServer server(c.declared);
    HttpClient client({{}, 20s});
    QElapsedTimer clock;
    clock.start();
    const HttpResult result = QCoro::waitFor(client.get(QUrl(server.address() + QStringLiteral("/v"))));
    EXPECT_LT(clock.elapsed(), 10000);
    if (c.arrives) {
      EXPECT_TRUE(result.ok()) << result.error.toStdString();
      ASSERT_TRUE(result.response);
      EXPECT_EQ(result.response->body.size(), HttpClient::kMaxBodyBytes);
    } else {
      EXPECT_EQ(result.error.toStdString(), "answer is larger than 8 MiB");
      EXPECT_FALSE(result.response);
    }
  }
}

// A panel whose text holds a malformed byte sequence still gives its answer;
// only the broken sequence becomes U+FFFD.
TEST(HttpClientDecoding, MalformedUtf8IsReplacedNotFatal) {
  const struct {
    const char* name;
    QByteArray name_bytes;
    QString decoded;
  } cases[] = {
      {"stray byte", QByteArray("Plan \xff"), QStringLiteral("Plan \uFFFD")},
      {"cut-off sequence", QByteArray("\xe9 Plan"), QStringLiteral("\uFFFD Plan")},
      {"lone continuation", QByteArray("\x80Plan"), QStringLiteral("\uFFFDPlan")},
      {"well-formed", QByteArray("\xe9\xa6\x99\xe6\xb8\xaf"), QStringLiteral("香港")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray body = R"({"data":{"name":")" + c.name_bytes + R"("}})";
    TestHttpServer server([&](const TestHttpServer::Request&) {
      return TestHttpServer::ok(body, "application/json");
    });
    HttpClient client({{}, 10s});
    const HttpResult result = QCoro::waitFor(client.get(server.url(QStringLiteral("/api"))));
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    ASSERT_TRUE(result.response->json) << result.response->json_error.toStdString();
    const auto& name = (*result.response->json)["data"]["name"];
    ASSERT_TRUE(name.is_string());
    EXPECT_EQ(QString::fromStdString(name.get<std::string>()), c.decoded);
  }
}

// A redirect is the panel's answer, not an address to go on to: the request
// and its Authorization header stay where they were sent.
TEST(HttpClientRedirects, AreAnswersOutsideTwoHundred) {
  for (const int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    TestHttpServer server([](const TestHttpServer::Request& request) {
      if (request.path == "/elsewhere") {
        return TestHttpServer::ok(R"({"data":{}})", "application/json");
      }
      return TestHttpServer::Answer{};
    });
    TestHttpServer redirecting([&](const TestHttpServer::Request&) {
      const QByteArray location = server.url(QStringLiteral("/elsewhere")).toEncoded();
      return TestHttpServer::Answer{"HTTP/1.1 " + QByteArray::number(code) + " Moved\r\nLocation: " +
                                    location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    });
    HttpClient client({{}, 10s});
    const HttpHeaders auth{{QByteArrayLiteral("Authorization"), QByteArrayLiteral("T0PSECRET")}};
    const HttpResult got = QCoro::waitFor(client.get(redirecting.url(QStringLiteral("/api")), auth));
    const HttpResult posted =
        QCoro::waitFor(client.post(redirecting.url(QStringLiteral("/api")), {{"k", 1}}, auth));
    for (const HttpResult* result : {&got, &posted}) {
      EXPECT_FALSE(result->ok());
      ASSERT_TRUE(result->response);
      EXPECT_EQ(result->response->status, code);
    }
    EXPECT_EQ(redirecting.requests().size(), 2);
    EXPECT_TRUE(server.requests().isEmpty());
  }
}

}  // namespace
}  // namespace tavro

#include "panel/http_client.hpp"

#include "fake_panel.hpp"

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

}  // namespace
}  // namespace tavro

#include "panel/http_client.hpp"

#include "fake_panel.hpp"

#include <QCoroTask>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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

}  // namespace
}  // namespace tavro

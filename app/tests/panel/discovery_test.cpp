#include "panel/panel_discovery.hpp"

#include "fake_panel.hpp"
#include "log_capture.hpp"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <array>
#include <chrono>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakePanel;
using testing::LogCapture;

enum class Endpoint { answers, closed, silent, dribbling, html_json, bad_json, api_number, api_empty, api_null, status_500 };

struct DiscoveryCase {
  const char* name;
  std::array<Endpoint, 3> endpoints;
  // Index of the endpoint whose base URL is the answer; -1 for none, -2 for "".
  int answer;
  // The log in order: "E" an error line, "-" "api url: null", a digit "api url: " + that base URL.
  const char* log;
  // Requests each reachable endpoint should have seen.
  std::array<int, 3> asked;
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, AsksInOrderUntilOneNamesTheBase) {
  const DiscoveryCase& c = GetParam();
  std::array<FakePanel, 3> panels;
  testing::SilentServer silent;
  testing::DribblingServer dribbling;
  QStringList addresses;
  for (int i = 0; i < 3; ++i) {
    DevPanel& panel = panels[i].panel();
    const QString path = QStringLiteral("/api/pro_info");
    switch (c.endpoints[i]) {
      case Endpoint::answers: break;
      case Endpoint::closed: break;
      case Endpoint::silent: break;
      case Endpoint::dribbling: break;
      case Endpoint::bad_json:
        panel.set_canned_answer(path, {200, "application/json", R"({"api":"http://cut)", false});
        break;
      case Endpoint::html_json:
        panel.set_canned_answer(path, {200, "text/html", R"({"api":"http://wrong"})", false});
        break;
      case Endpoint::api_number: panel.set_canned_answer(path, {200, "application/json", R"({"api":5})", false}); break;
      case Endpoint::api_empty: panel.set_canned_answer(path, {200, "application/json", R"({"api":""})", false}); break;
      case Endpoint::api_null: panel.set_canned_answer(path, {200, "application/json", R"({"api":null})", false}); break;
      case Endpoint::status_500: panel.set_canned_answer(path, {500, "application/json", R"({"api":"x"})", false}); break;
    }
    addresses.append(c.endpoints[i] == Endpoint::closed      ? testing::closed_address()
                     : c.endpoints[i] == Endpoint::silent    ? silent.address()
                     : c.endpoints[i] == Endpoint::dribbling ? dribbling.address()
                                                             : panels[i].base_url());
  }

  LogCapture log;
  PanelDiscovery discovery(addresses, QStringLiteral("skt0123456789"), HttpClient::Timeouts{300ms, 600ms});
  const auto answer = QCoro::waitFor(discovery.find_panel_base_url());

  if (c.answer == -1) {
    EXPECT_FALSE(answer);
  } else if (c.answer == -2) {
    EXPECT_EQ(answer, QString());
  } else {
    EXPECT_EQ(answer, panels[c.answer].base_url());
  }
  QStringList expected;
  for (const char* step = c.log; *step != '\0'; ++step) {
    if (*step == 'E') {
      expected.append(QStringLiteral("ERROR getApiUrlFromUrl error: "));
    } else if (*step == '-') {
      expected.append(QStringLiteral("INFO api url: null"));
    } else if (*step == '=') {
      expected.append(QStringLiteral("INFO api url: "));
    } else {
      expected.append(QStringLiteral("INFO api url: ") + panels[*step - '0'].base_url());
    }
  }
  ASSERT_EQ(log.lines().size(), expected.size()) << log.joined().toStdString();
  for (qsizetype i = 0; i < expected.size(); ++i) {
    if (expected[i].startsWith(QLatin1String("ERROR"))) {
      EXPECT_TRUE(log.lines()[i].startsWith(expected[i])) << log.lines()[i].toStdString();
      EXPECT_GT(log.lines()[i].size(), expected[i].size()) << "the error's text is missing";
    } else {
      EXPECT_EQ(log.lines()[i], expected[i]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (c.endpoints[i] != Endpoint::closed && c.endpoints[i] != Endpoint::silent &&
        c.endpoints[i] != Endpoint::dribbling) {
      EXPECT_EQ(panels[i].panel().count(QStringLiteral("/api/pro_info")), c.asked[i]) << "endpoint " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Panel, Discovery,
    ::testing::Values(
        DiscoveryCase{"first_answers", {Endpoint::answers, Endpoint::answers, Endpoint::answers}, 0, "0", {1, 0, 0}},
        DiscoveryCase{"first_unreachable", {Endpoint::closed, Endpoint::answers, Endpoint::answers}, 1, "E-1", {0, 1, 0}},
        DiscoveryCase{"first_silent_times_out", {Endpoint::silent, Endpoint::answers, Endpoint::answers}, 1, "E-1", {0, 1, 0}},
        DiscoveryCase{"first_dribbles_for_ever", {Endpoint::dribbling, Endpoint::answers, Endpoint::answers}, 1, "E-1", {0, 1, 0}},
        DiscoveryCase{"cut_off_json", {Endpoint::bad_json, Endpoint::answers, Endpoint::answers}, 1, "E-1", {1, 1, 0}},
        DiscoveryCase{"json_under_html_type", {Endpoint::html_json, Endpoint::answers, Endpoint::answers}, 1, "E-1", {1, 1, 0}},
        DiscoveryCase{"api_number", {Endpoint::api_number, Endpoint::answers, Endpoint::answers}, 1, "E-1", {1, 1, 0}},
        DiscoveryCase{"api_null_is_no_answer", {Endpoint::api_null, Endpoint::answers, Endpoint::answers}, 1, "-1", {1, 1, 0}},
        DiscoveryCase{"api_empty_is_an_answer", {Endpoint::api_empty, Endpoint::answers, Endpoint::answers}, -2, "=", {1, 0, 0}},
        DiscoveryCase{"status_500", {Endpoint::status_500, Endpoint::closed, Endpoint::answers}, 2, "E-E-2", {1, 0, 1}},
        DiscoveryCase{"all_fail", {Endpoint::closed, Endpoint::html_json, Endpoint::status_500}, -1, "E-E-E-", {0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryCalls, EveryCallAsksAgainFromTheFirst) {
  FakePanel first;
  FakePanel second;
  PanelDiscovery discovery({first.base_url(), second.base_url()}, QStringLiteral("abc"));
  EXPECT_EQ(QCoro::waitFor(discovery.find_panel_base_url()), first.base_url());
  EXPECT_EQ(QCoro::waitFor(discovery.find_panel_base_url()), first.base_url());
  EXPECT_EQ(first.panel().count(QStringLiteral("/api/pro_info")), 2);
  EXPECT_EQ(second.panel().count(QStringLiteral("/api/pro_info")), 0);
}

TEST(DiscoveryCalls, QueryCarriesTokenAndPlatform) {
  FakePanel panel;
  PanelDiscovery discovery({panel.base_url()}, QStringLiteral("Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy"));
  ASSERT_TRUE(QCoro::waitFor(discovery.find_panel_base_url()));
  ASSERT_EQ(panel.panel().requests().size(), 1);
  EXPECT_EQ(panel.panel().requests().front().query,
            QStringLiteral("skt=Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy&platform=linux"));
}

}  // namespace
}  // namespace tavro

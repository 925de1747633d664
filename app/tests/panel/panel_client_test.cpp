#include "panel/panel_client.hpp"
#include "panel/panel_connection.hpp"

#include "fake_panel.hpp"
#include "log_capture.hpp"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakePanel;
using testing::LogCapture;

const QString kLogin = QStringLiteral("/api/v1/passport/auth/login");
const QString kRegister = QStringLiteral("/api/v1/passport/auth/register");
const QString kUser = QStringLiteral("/api/v1/user/info");
const QString kSub = QStringLiteral("/api/v1/user/getSubscribe");
const QString kPlans = QStringLiteral("/api/v1/user/plan/fetch");

PanelLimits short_limits() {
  PanelLimits limits;
  // Discovery always meets a panel that answers here; a bound on it would only
  // turn a slow run (valgrind, a busy machine) into "no panel".
  limits.discovery = {};
  limits.api = {500ms, 1000ms};
  limits.fresh = {{}, 500ms};
  return limits;
}

// How the panel is reached in a case.
enum class Reach { panel, no_base_url, refused, silent, dribbling, empty_base };

struct Answer {
  int status;
  const char* type;
  const char* body;
};

class PanelClientTest : public ::testing::Test {
 protected:
  void reach(Reach how) {
    QString bootstrap = panel_.base_url();
    if (how == Reach::no_base_url) {
      bootstrap = testing::closed_address();
    } else if (how == Reach::refused) {
      point_api_at(testing::closed_address());
    } else if (how == Reach::silent) {
      point_api_at(silent_.address());
    } else if (how == Reach::dribbling) {
      point_api_at(dribbling_.address());
    } else if (how == Reach::empty_base) {
      point_api_at(QString());
    }
    connection_ = std::make_unique<PanelConnection>(QStringList{bootstrap}, QStringLiteral("skt"), short_limits());
    client_ = std::make_unique<PanelClient>(*connection_);
  }

  void point_api_at(const QString& base) {
    const auto body = nlohmann::json{{"api", base.toStdString()}}.dump();
    panel_.panel().set_canned_answer(QStringLiteral("/api/pro_info"),
                                     {200, "application/json", QByteArray::fromStdString(body), false});
  }

  void can(const QString& path, const std::optional<Answer>& answer) {
    if (answer) {
      panel_.panel().set_canned_answer(path, {answer->status, answer->type, answer->body, false});
    }
  }

  // No secret the panel handed out or the user typed reaches the log.
  void expect_no_secrets() {
    const QString all = log_.joined();
    for (const QString& secret : secrets_) {
      EXPECT_FALSE(all.contains(secret)) << "secret in log: " << secret.toStdString();
    }
  }

  QString demo_token() {
    const QString token = panel_.demo_token();
    secrets_.append(token);
    return token;
  }

  FakePanel panel_;
  testing::SilentServer silent_;
  testing::DribblingServer dribbling_;
  std::unique_ptr<PanelConnection> connection_;
  std::unique_ptr<PanelClient> client_;
  LogCapture log_;
  QStringList secrets_{QStringLiteral("tavro-demo"), QStringLiteral("T0PSECRET")};
};

struct LoginCase {
  const char* name;
  Reach reach;
  std::optional<Answer> answer;
  const char* password;
  bool yields_token;
  bool logs_response;
  bool logs_error;
  // The panel was never reached, so the screen must not blame the password.
  bool unreachable;
};

class Login : public PanelClientTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, AnswersTokenOrNone) {
  const LoginCase& c = GetParam();
  reach(c.reach);
  can(kLogin, c.answer);
  const LoginAnswer answer = QCoro::waitFor(client_->login(QStringLiteral("demo@tavro.test"), QLatin1String(c.password)));
  const std::optional<QString>& token = answer.token;
  EXPECT_EQ(token.has_value(), c.yields_token) << log_.joined().toStdString();
  EXPECT_EQ(answer.unreachable, c.unreachable);
  if (token) {
    secrets_.append(*token);
    EXPECT_FALSE(token->isEmpty());
  }
  EXPECT_EQ(log_.starting_with(QStringLiteral("login response: ")).size(), c.logs_response ? 1 : 0);
  EXPECT_EQ(log_.starting_with(QStringLiteral("login eror: ")).size(), c.logs_error ? 1 : 0);
  if (c.reach == Reach::no_base_url) {
    EXPECT_EQ(panel_.panel().count(kLogin), 0);
  }
  expect_no_secrets();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, Login,
    ::testing::Values(
        LoginCase{"accepted", Reach::panel, std::nullopt, "tavro-demo", true, true, false, false},
        LoginCase{"wrong_password", Reach::panel, std::nullopt, "nope", false, false, true, false},
        LoginCase{"json_under_text_plain", Reach::panel, Answer{200, "text/plain", R"({"data":{"auth_data":"T0PSECRET"}})"}, "x", false, true, true, false},
        LoginCase{"plus_json_type", Reach::panel, Answer{200, "application/vnd.panel+json", R"({"data":{"auth_data":"T0PSECRET"}})"}, "x", true, true, false, false},
        LoginCase{"status_201", Reach::panel, Answer{201, "application/json", R"({"data":{"auth_data":"T0PSECRET"}})"}, "x", false, true, false, false},
        LoginCase{"auth_data_missing", Reach::panel, Answer{200, "application/json", R"({"data":{}})"}, "x", false, true, false, false},
        LoginCase{"auth_data_number", Reach::panel, Answer{200, "application/json", R"({"data":{"auth_data":7}})"}, "x", false, true, true, false},
        LoginCase{"data_missing", Reach::panel, Answer{200, "application/json", R"({"auth_data":"T0PSECRET"})"}, "x", false, true, true, false},
        LoginCase{"no_base_url", Reach::no_base_url, std::nullopt, "tavro-demo", false, false, false, true},
        LoginCase{"refused", Reach::refused, std::nullopt, "tavro-demo", false, false, true, true},
        LoginCase{"silent_panel", Reach::silent, std::nullopt, "tavro-demo", false, false, true, true},
        LoginCase{"dribbling_panel", Reach::dribbling, std::nullopt, "tavro-demo", false, false, true, true},
        LoginCase{"cut_off_json", Reach::panel, Answer{200, "application/json", R"({"data":{)"}, "x", false, true, true, false},
        LoginCase{"status_500", Reach::panel, Answer{500, "application/json", R"({"status":"fail","message":"down"})"}, "x", false, false, true, false},
        LoginCase{"empty_base_url", Reach::empty_base, std::nullopt, "tavro-demo", false, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RegisterCase {
  const char* name;
  Reach reach;
  std::optional<Answer> answer;
  const char* email;
  const char* invite;
  const char* expected;  // nullptr: registered
  bool logs_options;
};

class Register : public PanelClientTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(Register, AnswersNoneOrTheTextToShow) {
  const RegisterCase& c = GetParam();
  reach(c.reach);
  can(kRegister, c.answer);
  secrets_.append(QStringLiteral("long-enough-secret"));
  const auto outcome = QCoro::waitFor(client_->register_account(
      QLatin1String(c.email), QStringLiteral("long-enough-secret"), QLatin1String(c.invite)));
  if (c.expected == nullptr) {
    EXPECT_FALSE(outcome) << outcome->toStdString();
  } else {
    EXPECT_EQ(outcome, QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(log_.starting_with(QStringLiteral("request options: ")).size(), c.logs_options ? 1 : 0);
  if (c.reach == Reach::panel) {
    ASSERT_EQ(panel_.panel().count(kRegister), 1);
    const auto body = nlohmann::ordered_json::parse(panel_.panel().requests().back().body.toStdString());
    EXPECT_EQ(body.dump(), nlohmann::ordered_json({{"email", c.email},
                                                   {"password", "long-enough-secret"},
                                                   {"invite_code", c.invite},
                                                   {"email_code", ""}})
                               .dump());
  }
  expect_no_secrets();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, Register,
    ::testing::Values(
        RegisterCase{"accepted_without_invite", Reach::panel, std::nullopt, "new@tavro.test", "", nullptr, false},
        RegisterCase{"accepted_with_invite", Reach::panel, std::nullopt, "new@tavro.test", "TAVRO-2026", nullptr, false},
        RegisterCase{"panel_message", Reach::panel, std::nullopt, "demo@tavro.test", "", "邮箱已在系统中存在", false},
        RegisterCase{"unknown_invite", Reach::panel, std::nullopt, "new@tavro.test", "WRONG", "邀请码无效", false},
        RegisterCase{"status_500_html", Reach::panel, Answer{500, "text/html", "<html>oops</html>"}, "new@tavro.test", "", "注册失败", false},
        RegisterCase{"status_422_without_message", Reach::panel, Answer{422, "application/json", R"({"errors":{}})"}, "new@tavro.test", "", "注册失败", false},
        RegisterCase{"status_201", Reach::panel, Answer{201, "application/json", R"({"data":true})"}, "new@tavro.test", "", "注册失败", false},
        RegisterCase{"status_200_text_body", Reach::panel, Answer{200, "text/plain", "ok"}, "new@tavro.test", "", nullptr, false},
        RegisterCase{"refused", Reach::refused, std::nullopt, "new@tavro.test", "", "注册失败", true},
        RegisterCase{"dribbling_panel", Reach::dribbling, std::nullopt, "new@tavro.test", "", "注册失败", true},
        RegisterCase{"no_base_url", Reach::no_base_url, std::nullopt, "new@tavro.test", "", "注册失败", false}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Fetch { user, subscription, plans };

struct FetchCase {
  const char* name;
  Fetch fetch;
  Reach reach;
  std::optional<Answer> answer;
  bool valid_token;
  bool succeeds;
  int error_lines;
};

class Fetches : public PanelClientTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(Fetches, AnswerRecordsOrNone) {
  const FetchCase& c = GetParam();
  reach(c.reach);
  const QString path = c.fetch == Fetch::user ? kUser : c.fetch == Fetch::subscription ? kSub : kPlans;
  can(path, c.answer);
  const QString token = c.valid_token ? demo_token() : QStringLiteral("T0PSECRET");
  bool got = false;
  if (c.fetch == Fetch::user) {
    const auto user = QCoro::waitFor(client_->fetch_user_info(token));
    got = user.has_value();
    if (user && !c.answer) {
      EXPECT_EQ(user->email, QStringLiteral("demo@tavro.test"));
      secrets_.append(*user->uuid);
    }
  } else if (c.fetch == Fetch::subscription) {
    const auto sub = QCoro::waitFor(client_->fetch_subscription(token));
    got = sub.has_value();
    if (sub && !c.answer) {
      EXPECT_EQ(sub->plan_name(), QStringLiteral("Standard"));
      EXPECT_GT(*sub->transfer_enable, *sub->u + *sub->d);
      secrets_ << *sub->subscribe_url << *sub->token << *sub->uuid;
    }
  } else {
    const auto plans = QCoro::waitFor(client_->fetch_plans(token));
    got = plans.has_value();
    if (plans && !c.answer) {
      ASSERT_EQ(plans->size(), 3);
      EXPECT_EQ(plans->at(0).name, QStringLiteral("Starter"));
      EXPECT_EQ(plans->at(2).onetime_price, 4500);
    }
  }
  EXPECT_EQ(got, c.succeeds) << log_.joined().toStdString();
  const QString error_prefix = c.fetch == Fetch::user           ? QStringLiteral("getInfo error")
                               : c.fetch == Fetch::subscription ? QStringLiteral("getSubscribe error: ")
                                                                : QStringLiteral("getPlans error: ");
  EXPECT_EQ(log_.starting_with(error_prefix).size(), c.error_lines) << log_.joined().toStdString();
  // The request carries the token exactly as issued.
  if (c.reach == Reach::panel) {
    ASSERT_EQ(panel_.panel().count(path), 1);
    EXPECT_EQ(panel_.panel().requests().back().authorization, token.toUtf8());
  }
  expect_no_secrets();
}

INSTANTIATE_TEST_SUITE_P(
    Panel, Fetches,
    ::testing::Values(
        FetchCase{"user", Fetch::user, Reach::panel, std::nullopt, true, true, 0},
        FetchCase{"user_refused_token", Fetch::user, Reach::panel, std::nullopt, false, false, 2},
        FetchCase{"user_real_traffic", Fetch::user, Reach::panel, Answer{200, "application/json", R"({"data":{"transfer_enable":1.5}})"}, true, false, 2},
        FetchCase{"user_data_not_object", Fetch::user, Reach::panel, Answer{200, "application/json", R"({"data":[]})"}, true, false, 2},
        FetchCase{"user_silent_panel", Fetch::user, Reach::silent, std::nullopt, true, false, 2},
        FetchCase{"user_no_base_url", Fetch::user, Reach::no_base_url, std::nullopt, true, false, 0},
        FetchCase{"user_dribbling_panel", Fetch::user, Reach::dribbling, std::nullopt, true, false, 2},
        FetchCase{"user_status_500", Fetch::user, Reach::panel, Answer{500, "application/json", R"({"status":"fail","message":"down"})"}, true, false, 2},
        FetchCase{"user_status_203", Fetch::user, Reach::panel, Answer{203, "application/json", R"({"data":{"email":"x@y.z"}})"}, true, true, 0},
        FetchCase{"subscription", Fetch::subscription, Reach::panel, std::nullopt, true, true, 0},
        FetchCase{"subscription_upload_text", Fetch::subscription, Reach::panel, Answer{200, "application/json", R"({"data":{"u":"100","token":"T0PSECRET"}})"}, true, false, 1},
        FetchCase{"subscription_html", Fetch::subscription, Reach::panel, Answer{200, "text/html", "<html/>"}, true, false, 1},
        FetchCase{"subscription_refused_token", Fetch::subscription, Reach::panel, std::nullopt, false, false, 1},
        FetchCase{"subscription_cut_off_json", Fetch::subscription, Reach::panel, Answer{200, "application/json", R"({"data":{"u":1,)"}, true, false, 1},
        FetchCase{"subscription_status_500", Fetch::subscription, Reach::panel, Answer{500, "text/html", "<html>502</html>"}, true, false, 1},
        FetchCase{"subscription_dribbling_panel", Fetch::subscription, Reach::dribbling, std::nullopt, true, false, 1},
        FetchCase{"subscription_refused_connection", Fetch::subscription, Reach::refused, std::nullopt, true, false, 1},
        FetchCase{"plans", Fetch::plans, Reach::panel, std::nullopt, true, true, 0},
        FetchCase{"plans_empty", Fetch::plans, Reach::panel, Answer{200, "application/json", R"({"data":[]})"}, true, true, 0},
        FetchCase{"plans_element_not_object", Fetch::plans, Reach::panel, Answer{200, "application/json", R"({"data":[{"id":1},2]})"}, true, false, 1},
        FetchCase{"plans_element_bad_price", Fetch::plans, Reach::panel, Answer{200, "application/json", R"({"data":[{"id":1},{"month_price":9.9}]})"}, true, false, 1},
        FetchCase{"plans_data_object", Fetch::plans, Reach::panel, Answer{200, "application/json", R"({"data":{}})"}, true, false, 1},
        FetchCase{"plans_refused_token", Fetch::plans, Reach::panel, std::nullopt, false, false, 1},
        FetchCase{"plans_silent_panel", Fetch::plans, Reach::silent, std::nullopt, true, false, 1},
        FetchCase{"plans_dribbling_panel", Fetch::plans, Reach::dribbling, std::nullopt, true, false, 1},
        FetchCase{"plans_html", Fetch::plans, Reach::panel, Answer{200, "text/html", "<html>maintenance</html>"}, true, false, 1},
        FetchCase{"plans_status_500", Fetch::plans, Reach::panel, Answer{500, "application/json", R"({"status":"fail","message":"down"})"}, true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelClientTest, EmptyAnswerFromEmptyListIsNotNone) {
  reach(Reach::panel);
  can(kPlans, Answer{200, "application/json", R"({"data":[]})"});
  const auto plans = QCoro::waitFor(client_->fetch_plans(demo_token()));
  ASSERT_TRUE(plans);
  EXPECT_TRUE(plans->isEmpty());
}

TEST_F(PanelClientTest, SilentPanelEndsInTheTimeOut) {
  reach(Reach::silent);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(QCoro::waitFor(client_->fetch_subscription(QStringLiteral("T0PSECRET"))));
  EXPECT_FALSE(QCoro::waitFor(client_->login(QStringLiteral("a@b.c"), QStringLiteral("T0PSECRET"))));
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_TRUE(log_.joined().contains(QStringLiteral("time-out")));
}

TEST_F(PanelClientTest, ClosedConnectionEndsWaitingFetches) {
  // No limits: a silent bootstrap and a silent API hold the fetches until the
  // connection goes.
  PanelLimits unlimited;
  unlimited.discovery = {};
  unlimited.api = {};
  connection_ = std::make_unique<PanelConnection>(QStringList{silent_.address()}, QStringLiteral("skt"), unlimited);
  client_ = std::make_unique<PanelClient>(*connection_);
  auto plans = client_->fetch_plans(QStringLiteral("T0PSECRET"));
  auto user = client_->fetch_user_info(QStringLiteral("T0PSECRET"));
  QCoro::waitFor(QCoro::sleepFor(100ms));
  ASSERT_FALSE(plans.isReady());
  connection_.reset();
  ASSERT_TRUE(plans.isReady());
  ASSERT_TRUE(user.isReady());
  EXPECT_FALSE(QCoro::waitFor(std::move(plans)));
  EXPECT_FALSE(QCoro::waitFor(std::move(user)));
}

TEST_F(PanelClientTest, DribblingPanelEndsAtTheOverallBound) {
  // Bytes keep coming, so only a bound on the whole request can end it; every
  // client the program builds has one.
  const PanelLimits defaults;
  for (const HttpClient::Timeouts& limits : {defaults.discovery, defaults.api, defaults.fresh}) {
    EXPECT_GT(limits.overall.count(), 0);
  }
  reach(Reach::dribbling);
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(QCoro::waitFor(client_->login(QStringLiteral("a@b.c"), QStringLiteral("T0PSECRET"))));
  EXPECT_FALSE(QCoro::waitFor(client_->fetch_plans(QStringLiteral("T0PSECRET"))));
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_TRUE(log_.joined().contains(QStringLiteral("time-out after 1000 ms"))) << log_.joined().toStdString();
}

TEST_F(PanelClientTest, PanelUrlJoinsBaseAndPathAsText) {
  point_api_at(panel_.base_url() + QStringLiteral("/"));
  connection_ = std::make_unique<PanelConnection>(QStringList{panel_.base_url()}, QStringLiteral("s"), short_limits());
  client_ = std::make_unique<PanelClient>(*connection_);
  EXPECT_EQ(QCoro::waitFor(client_->panel_url(QStringLiteral("get_sub"))),
            panel_.base_url() + QStringLiteral("//api/v1/user/getSubscribe"));
  const auto& entries = client_->endpoints().entries();
  ASSERT_EQ(entries.size(), 11);
  EXPECT_EQ(entries.front().first, QStringLiteral("login"));
  EXPECT_EQ(entries.back().second, QStringLiteral("/api/v1/passport/auth/register"));
}

TEST(ResponseText, SecretMembersGoAtAnyDepth) {
  HttpResponse response;
  response.body = R"({"data":{"auth_data":"A","list":[{"uuid":"U","keep":1}],"token":"T"},"subscribe_url":"S"})";
  EXPECT_EQ(PanelClient::response_text(response), QStringLiteral(R"({"data":{"list":[{"keep":1}]}})"));
  // What names the user goes too.
  response.body = R"({"data":{"email":"n@m.io","invite_code":"INV-1","plan_id":2}})";
  EXPECT_EQ(PanelClient::response_text(response), QStringLiteral(R"({"data":{"plan_id":2}})"));
  response.body = "plain words";
  EXPECT_EQ(PanelClient::response_text(response), QStringLiteral("plain words"));
  const HttpHeaders headers{{"Content-Type", "application/json"}, {"Set-Cookie", "sid=S"}, {"authorization", "A"}};
  EXPECT_EQ(PanelClient::headers_text(headers), QStringLiteral("{Content-Type: application/json}"));
}

}  // namespace
}  // namespace tavro

#include "base/http_client.hpp"

#include "fake_panel.hpp"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <chrono>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakePanel;

const char kNode[] = "{name: ss1, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-256-gcm, password: secret}";

HttpResult get(const QString& url, HttpClient::Timeouts limits = {2000ms, {}}) {
  HttpClient client(limits);
  return QCoro::waitFor(client.get(QUrl(url)));
}

QString subscribe_url(FakePanel& fake) {
  HttpClient client({2000ms, {}});
  const auto result = QCoro::waitFor(client.get(QUrl(fake.base_url() + QStringLiteral("/api/v1/user/getSubscribe")),
                                                {{"Authorization", fake.demo_token().toUtf8()}}));
  return QString::fromStdString(result.response->json->at("data").at("subscribe_url").get<std::string>());
}

std::vector<std::string> strings(const YAML::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    out.push_back(item.as<std::string>());
  }
  return out;
}

TEST(DevPanelProfile, SelectGroupOverDirectAndNodesWithServedRuleProviders) {
  DevPanelOptions options;
  options.nodes = {QLatin1String(kNode)};
  FakePanel fake(options);
  const HttpResult result = get(subscribe_url(fake));
  ASSERT_TRUE(result.ok()) << result.error.toStdString();
  const YAML::Node profile = YAML::Load(result.response->body.toStdString());

  EXPECT_EQ(profile["mixed-port"].as<int>(), 7890);
  EXPECT_EQ(profile["proxies"][0]["password"].as<std::string>(), "secret");
  const YAML::Node select = profile["proxy-groups"][0];
  EXPECT_EQ(select["name"].as<std::string>(), "Proxy");
  EXPECT_EQ(select["type"].as<std::string>(), "select");
  EXPECT_EQ(strings(select["proxies"]), (std::vector<std::string>{"DIRECT", "Auto", "ss1"}));
  EXPECT_EQ(profile["proxy-groups"][1]["type"].as<std::string>(), "url-test");
  const auto rules = strings(profile["rules"]);
  EXPECT_EQ(rules.front().rfind("RULE-SET,", 0), 0u);
  EXPECT_EQ(rules.back(), "MATCH,Proxy");

  std::set<std::string> behaviours;
  for (const auto& entry : profile["rule-providers"]) {
    behaviours.insert(entry.second["behavior"].as<std::string>());
    EXPECT_EQ(entry.second["type"].as<std::string>(), "http");
    const HttpResult provider = get(QString::fromStdString(entry.second["url"].as<std::string>()));
    ASSERT_TRUE(provider.ok());
    EXPECT_TRUE(YAML::Load(provider.response->body.toStdString())["payload"].IsSequence());
  }
  EXPECT_EQ(behaviours, (std::set<std::string>{"domain", "ipcidr", "classical"}));
}

TEST(DevPanelProfile, WithoutNodesOnlyDirect) {
  FakePanel fake;
  const YAML::Node profile = YAML::Load(get(subscribe_url(fake)).response->body.toStdString());
  EXPECT_EQ(profile["proxy-groups"].size(), 1u);
  EXPECT_EQ(strings(profile["proxy-groups"][0]["proxies"]), (std::vector<std::string>{"DIRECT"}));
}

TEST(DevPanelProfile, BrokenRouteAndWrongToken) {
  FakePanel fake;
  const QString url = subscribe_url(fake);
  fake.options().profile_fault = QStringLiteral("500");
  EXPECT_EQ(get(url).response->status, 500);
  fake.options().profile_fault = QStringLiteral("truncated");
  const HttpResult cut = get(url);
  EXPECT_FALSE(cut.ok());
  EXPECT_FALSE(cut.response);
  fake.options().profile_fault = QStringLiteral("stall");
  const HttpResult held = get(url, {300ms, {}});
  EXPECT_FALSE(held.ok());
  EXPECT_TRUE(held.error.contains(QStringLiteral("time-out"))) << held.error.toStdString();
  fake.options().profile_fault.clear();
  EXPECT_EQ(get(url + QStringLiteral("x")).response->status, 403);
}

TEST(DevPanelRoutes, AnswerEnvelopesAndPages) {
  FakePanel fake;
  const QString token = fake.demo_token();
  struct Row {
    const char* path;
    bool authorised;
    int status;
    const char* contains;
  };
  const Row rows[] = {
      {"/api/pro_version_info?skt=x&platform=linux", false, 200, R"("linux":{"1.0.0":")"},
      {"/api/v1/user/notice/fetch", true, 200, R"({"data":[)"},
      {"/api/v1/user/comm/config", true, 200, R"({"data":{)"},
      {"/api/v1/user/ticket/fetch", true, 200, R"({"data":[])"},
      {"/api/v1/user/stat/getTrafficLog", true, 200, R"({"data":[{"u":)"},
      {"/api/v1/user/order/fetch", true, 200, R"({"data":[])"},
      {"/api/v1/user/order/fetch", false, 403, R"("status":"fail")"},
      {"/", false, 200, "localStorage.getItem('authorization')"},
      {"/generate_204", false, 204, ""},
      {"/api/v1/unknown", true, 404, R"("status":"fail")"},
  };
  for (const Row& row : rows) {
    HttpClient client({2000ms, {}});
    HttpHeaders headers;
    if (row.authorised) {
      headers.append({"Authorization", token.toUtf8()});
    }
    const HttpResult result = QCoro::waitFor(client.get(QUrl(fake.base_url() + QLatin1String(row.path)), headers));
    ASSERT_TRUE(result.response) << row.path << ": " << result.error.toStdString();
    EXPECT_EQ(result.response->status, row.status) << row.path;
    EXPECT_TRUE(result.response->body.contains(row.contains)) << row.path << ": " << result.response->body.toStdString();
  }
}

TEST(DevPanelRoutes, BootstrapTokenWhenRequired) {
  DevPanelOptions options;
  options.bootstrap_token = QStringLiteral("boot-token");
  FakePanel fake(options);
  for (const auto& [query, status] : {std::pair{"?skt=boot-token&platform=linux", 200}, std::pair{"?skt=other", 403},
                                      std::pair{"", 403}}) {
    const HttpResult result = get(fake.base_url() + QStringLiteral("/api/pro_info") + QLatin1String(query));
    ASSERT_TRUE(result.response) << query;
    EXPECT_EQ(result.response->status, status) << query;
  }
}

TEST(DevPanelFaults, DelayHangFailAndGarbage) {
  FakePanel fake;
  const QString info = fake.base_url() + QStringLiteral("/api/pro_info");
  fake.options().delay_ms = 300;
  QElapsedTimer timer;
  timer.start();
  EXPECT_TRUE(get(info).ok());
  EXPECT_GE(timer.elapsed(), 300);
  fake.options().delay_ms = 0;

  fake.options().hang_paths = {QStringLiteral("/api/pro_info")};
  const HttpResult hung = get(info, {300ms, {}});
  EXPECT_FALSE(hung.response);
  EXPECT_TRUE(hung.error.contains(QStringLiteral("time-out")));
  fake.options().hang_paths.clear();

  fake.options().fail_paths = {QStringLiteral("/api/pro_info")};
  EXPECT_EQ(get(info).response->status, 500);
  fake.options().fail_paths.clear();
  fake.options().garbage_paths = {QStringLiteral("/api/pro_info")};
  const HttpResult garbage = get(info);
  EXPECT_TRUE(garbage.ok());
  EXPECT_FALSE(garbage.response->json);
}

TEST(DevPanelAccounts, StoredHashedAndKeptAcrossRestarts) {
  QTemporaryDir dir;
  DevPanelOptions options;
  options.data_dir = dir.path();
  QString token;
  {
    DevPanel panel(options);
    QString error;
    ASSERT_TRUE(panel.start(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    DevPanel::Request login;
    login.body = R"({"email":"demo@tavro.test","password":"tavro-demo"})";
    const auto answer = panel.answer(QStringLiteral("/api/v1/passport/auth/login"), login);
    ASSERT_EQ(answer.status, 200);
    token = QString::fromStdString(nlohmann::json::parse(answer.body.toStdString())["data"]["auth_data"]);
  }
  QFile file(dir.filePath(QStringLiteral("accounts.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray stored = file.readAll();
  EXPECT_FALSE(stored.contains("tavro-demo"));
  EXPECT_FALSE(stored.contains(token.toUtf8()));

  DevPanel again(options);
  QString error;
  ASSERT_TRUE(again.start(QHostAddress::LocalHost, 0, &error));
  DevPanel::Request info;
  info.authorization = token.toUtf8();
  EXPECT_EQ(again.answer(QStringLiteral("/api/v1/user/info"), info).status, 200);
  info.authorization.clear();
  EXPECT_EQ(again.answer(QStringLiteral("/api/v1/user/info"), info).status, 403);
  info.authorization = "forged";
  EXPECT_EQ(again.answer(QStringLiteral("/api/v1/user/info"), info).status, 401);
}

HttpResult post(const QString& url, const nlohmann::ordered_json& body, HttpHeaders headers = {}) {
  HttpClient client({2000ms, {}});
  return QCoro::waitFor(client.post(QUrl(url), body, std::move(headers)));
}

int status_of(const HttpResult& result) {
  return result.response ? result.response->status : -1;
}

const nlohmann::ordered_json kDemoSignIn{{"email", "demo@tavro.test"}, {"password", "tavro-demo"}};

TEST(DevPanelProfile, PathFormAddressCarriesTheTokenInThePath) {
  DevPanelOptions options;
  options.path_form_subscription = true;
  FakePanel fake(options);
  const QString url = subscribe_url(fake);
  EXPECT_TRUE(url.startsWith(fake.base_url() + QStringLiteral("/s/"))) << url.toStdString();
  EXPECT_FALSE(url.contains(QStringLiteral("token="))) << url.toStdString();
  const HttpResult profile = get(url);
  ASSERT_TRUE(profile.ok()) << profile.error.toStdString();
  EXPECT_TRUE(YAML::Load(profile.response->body.toStdString())["proxy-groups"].IsSequence());
  EXPECT_EQ(status_of(get(url + QStringLiteral("x"))), 403);
}

TEST(DevPanelRoutes, EachRouteAnswersItsOwnMethodOnly) {
  FakePanel fake;
  const QByteArray token = fake.demo_token().toUtf8();
  struct Row {
    const char* name;
    bool use_post;
    const char* path;
    int status;
  };
  const Row rows[] = {
      {"user info by POST", true, "/api/v1/user/info", 405},
      {"sign-in by GET", false, "/api/v1/passport/auth/login", 405},
      {"sign-out by GET", false, "/api/v1/passport/auth/logout", 405},
      {"profile by POST", true, "/api/v1/client/subscribe?token=x", 405},
      {"path-form profile by POST", true, "/s/x", 405},
      {"user info by GET", false, "/api/v1/user/info", 200},
      {"unknown path by POST", true, "/api/v1/nothing", 404},
  };
  for (const Row& row : rows) {
    const QString url = fake.base_url() + QLatin1String(row.path);
    const HttpHeaders headers{{"Authorization", token}};
    HttpClient client({2000ms, {}});
    const HttpResult result = QCoro::waitFor(row.use_post ? client.post(QUrl(url), nlohmann::ordered_json::object(), headers)
                                                          : client.get(QUrl(url), headers));
    ASSERT_EQ(status_of(result), row.status) << row.name;
    if (row.status == 405) {
      EXPECT_TRUE(result.response->headers.contains(HttpHeaders::value_type{"Allow", row.use_post ? "GET" : "POST"}))
          << row.name;
    }
  }
}

TEST(DevPanelRoutes, RequestHistoryKeepsOnlyTheLatest) {
  DevPanelOptions options;
  options.request_history = 3;
  FakePanel fake(options);
  for (int i = 1; i <= 5; ++i) get(fake.base_url() + QStringLiteral("/generate_204?n=%1").arg(i));
  ASSERT_EQ(fake.panel().requests().size(), 3);
  EXPECT_EQ(fake.panel().requests().front().query, QStringLiteral("n=3"));
  EXPECT_EQ(fake.panel().requests().back().query, QStringLiteral("n=5"));
}

TEST(DevPanelSessions, SignOutAndExpiryEndTheSession) {
  auto now = std::make_shared<qint64>(1767225600);
  DevPanelOptions options;
  options.clock = [now] { return *now; };
  options.session_lifetime = 3600;
  FakePanel fake(options);
  const QString info = fake.base_url() + QStringLiteral("/api/v1/user/info");
  const QString logout = fake.base_url() + QStringLiteral("/api/v1/passport/auth/logout");
  auto info_status = [&](const QString& token) {
    HttpClient client({2000ms, {}});
    return status_of(QCoro::waitFor(client.get(QUrl(info), {{"Authorization", token.toUtf8()}})));
  };

  const QString signed_out = fake.demo_token();
  const QString kept = fake.demo_token();
  ASSERT_EQ(info_status(signed_out), 200);
  EXPECT_EQ(status_of(post(logout, nlohmann::ordered_json::object(), {{"Authorization", signed_out.toUtf8()}})), 200);
  EXPECT_EQ(info_status(signed_out), 401);
  EXPECT_EQ(info_status(kept), 200) << "another session of the same account goes on";
  EXPECT_EQ(status_of(post(logout, nlohmann::ordered_json::object(), {{"Authorization", signed_out.toUtf8()}})), 401);

  *now += 3599;
  EXPECT_EQ(info_status(kept), 200);
  *now += 1;
  EXPECT_EQ(info_status(kept), 401);
}

TEST(DevPanelAccounts, UnknownAddressCostsAsMuchAsAWrongPassword) {
  auto iterations = std::make_shared<std::vector<int>>();
  DevPanelOptions options;
  options.hasher = [iterations](const QString& password, const QByteArray& salt, int rounds) {
    iterations->push_back(rounds);
    return AccountBook::pbkdf2(password, salt, 1);
  };
  FakePanel fake(options);
  iterations->clear();  // the demo account's creation
  struct Row {
    const char* name;
    const char* email;
    const char* password;
    int status;
  };
  const Row rows[] = {
      {"wrong password", "demo@tavro.test", "wrong-password", 400},
      {"unknown address", "nobody@tavro.test", "wrong-password", 400},
      {"right password", "demo@tavro.test", "tavro-demo", 200},
  };
  std::vector<int> seen;
  for (const Row& row : rows) {
    const HttpResult result = post(fake.base_url() + QStringLiteral("/api/v1/passport/auth/login"),
                                   {{"email", row.email}, {"password", row.password}});
    EXPECT_EQ(status_of(result), row.status) << row.name;
    ASSERT_EQ(iterations->size(), seen.size() + 1) << row.name << ": one hash for every sign-in";
    seen.push_back(iterations->back());
  }
  EXPECT_EQ(seen[0], seen[1]) << "an unknown address is hashed with the accounts' iteration count";
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_GT(seen[0], 1);
}

TEST(DevPanelAccounts, SignInHashesOffTheEventLoop) {
  struct Gate {
    std::atomic<bool> armed = false;
    std::atomic<bool> entered = false;
    std::atomic<bool> returned = false;
    QSemaphore release;
  };
  auto gate = std::make_shared<Gate>();
  DevPanelOptions options;
  options.hasher = [gate](const QString& password, const QByteArray& salt, int rounds) {
    if (gate->armed) {
      gate->entered = true;
      // Bounded so that a panel hashing on its event loop fails the test
      // rather than hanging it.
      gate->release.tryAcquire(1, 10000);
    }
    const QByteArray hash = AccountBook::pbkdf2(password, salt, rounds);
    if (gate->armed) gate->returned = true;
    return hash;
  };
  FakePanel fake(options);
  gate->armed = true;

  HttpClient client({20000ms, {}});
  auto sign_in = client.post(QUrl(fake.base_url() + QStringLiteral("/api/v1/passport/auth/login")), kDemoSignIn);
  for (int i = 0; i < 1000 && !gate->entered; ++i) QCoro::waitFor(QCoro::sleepFor(10ms));
  ASSERT_TRUE(gate->entered) << "the sign-in never reached the hash";
  const HttpResult info = get(fake.base_url() + QStringLiteral("/api/pro_info"), {5000ms, {}});
  EXPECT_TRUE(info.ok()) << info.error.toStdString();
  EXPECT_FALSE(gate->returned) << "another request had to wait for the hash";
  gate->release.release();
  const HttpResult signed_in = QCoro::waitFor(std::move(sign_in));
  EXPECT_EQ(status_of(signed_in), 200);
  EXPECT_TRUE(signed_in.response && signed_in.response->body.contains("auth_data"));
}

TEST(DevPanelTool, NodesFromAFileKeepPasswordsOffTheCommandLine) {
  const QString tool = QStringLiteral(TAVRO_DEV_PANEL_PROGRAM);
  QTemporaryDir dir;
  const QString nodes = dir.filePath(QStringLiteral("nodes.yaml"));
  {
    QFile file(nodes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# the demo's node\n{name: file-node, type: ss, server: 127.0.0.1, port: 8388, cipher: aes-256-gcm, "
               "password: s3cret}\n\n");
  }
  QProcess panel;
  const QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path(),
                              QStringLiteral("--nodes-file"), nodes};
  panel.start(tool, arguments);
  QByteArray out;
  QElapsedTimer timer;
  timer.start();
  while (!out.contains("data directory: ") && timer.elapsed() < 5000) {
    panel.waitForReadyRead(200);
    out += panel.readAllStandardOutput();
  }
  const QByteArray line = out.mid(out.indexOf("base URL: ")).split('\n').front();
  ASSERT_TRUE(line.startsWith("base URL: http://127.0.0.1:")) << out.toStdString();
  const QString base = QString::fromUtf8(line.mid(10));

  const HttpResult login = post(base + QStringLiteral("/api/v1/passport/auth/login"), kDemoSignIn);
  ASSERT_TRUE(login.ok()) << login.error.toStdString();
  const QByteArray token = QByteArray::fromStdString(login.response->json->at("data").at("auth_data").get<std::string>());
  HttpClient client({2000ms, {}});
  const HttpResult sub = QCoro::waitFor(
      client.get(QUrl(base + QStringLiteral("/api/v1/user/getSubscribe")), {{"Authorization", token}}));
  ASSERT_TRUE(sub.ok());
  const HttpResult profile = get(QString::fromStdString(sub.response->json->at("data").at("subscribe_url").get<std::string>()));
  ASSERT_TRUE(profile.ok());
  EXPECT_EQ(YAML::Load(profile.response->body.toStdString())["proxies"][0]["name"].as<std::string>(), "file-node");
  EXPECT_FALSE(arguments.join(u' ').contains(QStringLiteral("s3cret")));
  panel.terminate();
  panel.waitForFinished(5000);

  QProcess missing;
  missing.start(tool, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--nodes-file"), dir.filePath("none")});
  ASSERT_TRUE(missing.waitForFinished(5000));
  EXPECT_EQ(missing.exitCode(), 2);
}

TEST(DevPanelTool, PrintsBaseUrlAndRejectsBadNodes) {
  const QString tool = QStringLiteral(TAVRO_DEV_PANEL_PROGRAM);
  ASSERT_TRUE(QFile::exists(tool)) << "tavro-dev-panel not built at " << tool.toStdString();
  QTemporaryDir dir;

  QProcess bad;
  bad.start(tool, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--node"), QStringLiteral("[1, 2]")});
  ASSERT_TRUE(bad.waitForFinished(5000));
  EXPECT_NE(bad.exitCode(), 0);

  QProcess good;
  good.start(tool, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dir.path(),
                    QStringLiteral("--node"), QLatin1String(kNode)});
  QByteArray out;
  QElapsedTimer timer;
  timer.start();
  while (!out.contains("base URL: ") && timer.elapsed() < 5000) {
    good.waitForReadyRead(200);
    out += good.readAllStandardOutput();
  }
  const QByteArray line = out.mid(out.indexOf("base URL: ")).split('\n').front();
  ASSERT_TRUE(line.startsWith("base URL: http://127.0.0.1:")) << out.toStdString();
  const HttpResult answer = get(QString::fromUtf8(line.mid(10)) + QStringLiteral("/api/pro_info"));
  EXPECT_TRUE(answer.ok());
  good.terminate();
  good.waitForFinished(5000);
}

}  // namespace
}  // namespace tavro

#include "panel/http_client.hpp"

#include "fake_panel.hpp"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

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

#include "base/fixed_settings.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "core/core_service.hpp"
#include "core/sign_out.hpp"
#include "core/subscription_schedule.hpp"
#include "core/tun_switch.hpp"
#include "panel/account_service.hpp"
#include "panel/panel_connection.hpp"

#include "core_fixture.hpp"
#include "fake_panel.hpp"
#include "log_capture.hpp"
#include "test_http_server.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// microsocks on a free loopback port, stopped with the test.
class SocksPeer {
public:
  SocksPeer() : port(free_port()) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("microsocks"));
    EXPECT_FALSE(program.isEmpty()) << "microsocks is missing (package microsocks)";
    process.start(program, {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)});
    EXPECT_TRUE(process.waitForStarted(3000));
    QCoro::waitFor(QCoro::sleepFor(150ms));
  }
  ~SocksPeer() { stop(); }
  void stop() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(3000);
  }
  quint16 port;
  QProcess process;
};

// curl through the core's mixed port; the body, or empty on failure.
QByteArray curl_through(int proxy_port, const QUrl& url) {
  QProcess curl;
  curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                                      QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(proxy_port),
                                      url.toString()});
  if (!curl.waitForStarted(3000)) return "<curl missing>";
  QElapsedTimer clock;
  clock.start();
  while (curl.state() != QProcess::NotRunning && clock.elapsed() < 8000) {
    QCoro::waitFor(QCoro::sleepFor(20ms));  // keep serving the origin while curl runs
  }
  return curl.exitCode() == 0 ? curl.readAllStandardOutput() : QByteArray();
}

class SignedInCore : public ::testing::Test {
protected:
  void SetUp() override {
    DevPanelOptions options;
    options.nodes = {QStringLiteral("{name: local-socks, type: socks5, server: 127.0.0.1, port: %1}").arg(socks.port)};
    options.mixed_port = free_port();
    // The token in the profile address's path: nothing may keep it but the panel.
    options.path_form_subscription = true;
    panel = std::make_unique<testing::FakePanel>(options);
    PanelLimits limits;
    limits.discovery = {2000ms, {}};
    limits.api = {2000ms, {}};
    limits.fresh = {{}, 3000ms};
    connection = std::make_unique<PanelConnection>(QStringList{panel->base_url()}, QStringLiteral("skt"), limits);
    account = &registry.add(QCoro::waitFor(AccountService::create(PreferencesStore::instance(), *connection)));
    ASSERT_TRUE(QCoro::waitFor(account->sign_in(QStringLiteral("demo@tavro.test"), QStringLiteral("tavro-demo"))));
    QCoro::waitFor(account->initialise());
    ASSERT_TRUE(account->subscription() && account->subscription()->subscribe_url);

    CoreService::subscription_url_cache().reset();
    QString error;
    auto options_for_core = fixture.options();
    options_for_core.latency_test_url = panel->base_url() + QStringLiteral("/generate_204");
    options_for_core.subscription_source = [a = QPointer<AccountService>(account)]() -> std::optional<QString> {
      if (!a || !a->subscription()) return std::nullopt;
      return a->subscription()->subscribe_url;
    };
    auto service = CoreService::construct(std::move(options_for_core), &error);
    ASSERT_TRUE(service) << error.toStdString();
    ASSERT_EQ(QCoro::waitFor(service->start()), QString());
    core = &registry.add(std::move(service));
    ASSERT_TRUE(QCoro::waitFor(qCoro(core, &CoreService::deferred_start_finished)));
  }

  SocksPeer socks;
  std::unique_ptr<testing::FakePanel> panel;
  std::unique_ptr<PanelConnection> connection;
  ServiceRegistry registry;
  AccountService* account = nullptr;
  CoreService* core = nullptr;
  CoreFixture fixture;
};

TEST_F(SignedInCore, SubscriptionCarriesTrafficThroughTheNode) {
  EXPECT_EQ(core->active_profile(), QStringLiteral("velk.yaml"));
  EXPECT_FALSE(core->selector_groups().isEmpty());
  TestHttpServer origin([](const auto&) { return TestHttpServer::ok("hello from the origin"); });

  // Loopback addresses go direct by the profile's rules; global mode sends them to the node.
  core->set_global_mode(true);
  ASSERT_TRUE(core->select_node(QStringLiteral("GLOBAL"), QStringLiteral("local-socks")));
  const int mixed = static_cast<int>(*core->general()->mixed_port);
  EXPECT_EQ(curl_through(mixed, origin.url(QStringLiteral("/hello"))), "hello from the origin");
  QCoro::waitFor(core->test_group_delays({QStringLiteral("local-socks")}));
  EXPECT_GE(core->delays().value(QStringLiteral("local-socks"), -2), 0);

  socks.stop();
  EXPECT_EQ(curl_through(mixed, origin.url(QStringLiteral("/hello"))), QByteArray());
  QCoro::waitFor(core->test_group_delays({QStringLiteral("local-socks")}));
  EXPECT_EQ(core->delays().value(QStringLiteral("local-socks")), -1);
}

// Permission bits of a file or directory; -1 when it is missing.
int mode_of(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST_F(SignedInCore, SubscriptionFilesAreTheUsersAlone) {
  const QDir home = core->home_dir();
  EXPECT_EQ(mode_of(home.path()), 0700);
  EXPECT_EQ(mode_of(home.filePath(QStringLiteral("velk.yaml"))), 0600);
  EXPECT_EQ(mode_of(home.filePath(QStringLiteral("logs/core.log"))), 0600);
  const QDir providers(home.filePath(QStringLiteral("providers")));
  EXPECT_EQ(mode_of(providers.path()), 0700);
  const QStringList cached = providers.entryList(QDir::Files);
  ASSERT_FALSE(cached.isEmpty());
  for (const QString& name : cached) EXPECT_EQ(mode_of(providers.filePath(name)), 0600) << name.toStdString();
}

TEST_F(SignedInCore, SignOutLeavesNoCoreAndNoTimer) {
  const auto subscribe_url = account->subscription()->subscribe_url;
  const QDir home = core->home_dir();
  ASSERT_TRUE(home.exists(QStringLiteral("velk.yaml")));
  ASSERT_TRUE(home.exists(QStringLiteral("providers")));
  const QString token = *account->current_token();
  QPointer<CoreService> watched(core);
  QCoro::waitFor(core->set_system_proxy());
  ASSERT_TRUE(core->system_proxy_on());
  FakeSystemProxy* proxy = fixture.proxy;
  QCoro::waitFor(PreferencesStore::instance().set(CoreService::proxy_was_on_key(), true));
  QCoro::waitFor(PreferencesStore::instance().set(TunSwitch::preference_key(), true));
  QCoro::waitFor(PreferencesStore::instance().set(SubscriptionSchedule::server_interval_key(), QStringLiteral("6")));
  EXPECT_TRUE(QCoro::waitFor(sign_out(registry)));
  EXPECT_FALSE(PreferencesStore::instance().get_bool(CoreService::proxy_was_on_key(), true))
      << "the next sign-in does not connect by itself";
  EXPECT_FALSE(PreferencesStore::instance().get_bool(TunSwitch::preference_key(), true))
      << "nor turn TUN mode on";
  EXPECT_EQ(PreferencesStore::instance().get_text(SubscriptionSchedule::updated_key(), QStringLiteral("x")), QString())
      << "the next user's profile is due at once";
  EXPECT_EQ(PreferencesStore::instance().get_text(SubscriptionSchedule::server_interval_key()), QStringLiteral("0"));
  // close cleared the system's settings but kept the record for the next start.
  EXPECT_TRUE(proxy->ports.isEmpty());
  EXPECT_TRUE(PreferencesStore::instance().get_bool(QStringLiteral("system_proxy"), false));
  EXPECT_EQ(PreferencesStore::instance().get_text(QStringLiteral("token"), QStringLiteral("x")), QString());
  EXPECT_FALSE(account->current_token());
  EXPECT_FALSE(account->user());
  ASSERT_TRUE(account->subscription());
  EXPECT_EQ(account->subscription()->subscribe_url, subscribe_url);
  EXPECT_FALSE(registry.has<CoreService>());
  EXPECT_FALSE(CoreService::subscription_url_cache());
  // The downloaded profile and its rule providers go with the user; the panel
  // has ended the session, so the old token opens nothing.
  EXPECT_FALSE(home.exists(QStringLiteral("velk.yaml")));
  EXPECT_FALSE(home.exists(QStringLiteral("providers")));
  EXPECT_TRUE(home.exists(QStringLiteral("config.yaml")));
  EXPECT_EQ(panel->panel().count(QStringLiteral("/api/v1/passport/auth/logout")), 1);
  DevPanel::Request info;
  info.authorization = token.toUtf8();
  EXPECT_EQ(panel->panel().answer(QStringLiteral("/api/v1/user/info"), info).status, 401);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoro::waitFor(QCoro::sleepFor(50ms));
  EXPECT_TRUE(watched.isNull());

  // Without a core the sequence stops early and still answers true.
  EXPECT_TRUE(QCoro::waitFor(sign_out(registry)));
}

TEST_F(SignedInCore, SignOutGoesOnWhenThePanelHasNoLogoutRoute) {
  panel->panel().set_canned_answer(QStringLiteral("/api/v1/passport/auth/logout"),
                                   DevPanelAnswer{404, "application/json", R"({"message":"Not Found"})"});
  const QDir home = core->home_dir();
  EXPECT_TRUE(QCoro::waitFor(sign_out(registry)));
  EXPECT_EQ(panel->panel().count(QStringLiteral("/api/v1/passport/auth/logout")), 1);
  EXPECT_FALSE(registry.has<CoreService>());
  EXPECT_FALSE(account->current_token());
  EXPECT_FALSE(account->user());
  EXPECT_FALSE(home.exists(QStringLiteral("velk.yaml")));
}

// The core's side of the sequence, as the core itself reports it: back to the
// default profile, then no node, then the removal, logged with its result.
TEST_F(SignedInCore, SignOutTakesTheCoreBackToItsDefaultThenRemovesIt) {
  ASSERT_EQ(core->active_profile(), QStringLiteral("velk.yaml"));
  core->set_selected_node(QStringLiteral("local-socks"));
  QStringList events;
  QObject::connect(core, &CoreService::active_profile_changed, core,
                   [&](const QString& name) { events << QStringLiteral("profile ") + name; });
  QObject::connect(core, &CoreService::selected_node_changed, core,
                   [&](const QString& node) { events << QStringLiteral("node '") + node + u'\''; });
  QObject::connect(core, &QObject::destroyed, [&] { events << QStringLiteral("gone"); });
  testing::LogCapture log;
  EXPECT_TRUE(QCoro::waitFor(sign_out(registry)));
  EXPECT_EQ(log.starting_with(QStringLiteral("delete cs rv: ")), QStringList{QStringLiteral("INFO delete cs rv: true")})
      << log.joined().toStdString();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(events, (QStringList{QStringLiteral("profile config.yaml"), QStringLiteral("node ''"),
                                 QStringLiteral("gone")}));
  EXPECT_FALSE(log.joined().contains(QStringLiteral("logout error"))) << log.joined().toStdString();
}

// The production wiring: fixed settings and the account found in the process's registry.
TEST_F(SignedInCore, DefaultOptionsFindTheAccountAndTheSettings) {
  auto& global = ServiceRegistry::instance();
  const quint16 controller = free_port();
  global.add(std::make_unique<FixedSettings>(QStringList{QStringLiteral("--controller-port"), QString::number(controller), QStringLiteral("--bootstrap-urls"), QStringLiteral("http://127.0.0.1:9"),
                    QStringLiteral("--version-urls"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--avatar-url"),
                    QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--latency-test-url"), QStringLiteral("http://127.0.0.1:9")}));
  global.add(registry.remove<AccountService>());
  const CoreService::Options options = CoreService::default_options();
  EXPECT_EQ(options.controller_port, controller);
  ASSERT_TRUE(options.subscription_source);
  EXPECT_EQ(options.subscription_source(), global.find<AccountService>()->subscription()->subscribe_url);
  EXPECT_TRUE(options.notify);
  global.remove<AccountService>();
  global.remove<FixedSettings>();
}

}  // namespace
}  // namespace tavro

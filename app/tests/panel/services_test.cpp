#include "base/keychain_credential_store.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "panel/account_service.hpp"
#include "panel/panel_connection.hpp"
#include "panel/plans_service.hpp"
#include "tests/support/memory_credential_store.hpp"

#include "fake_panel.hpp"
#include "log_capture.hpp"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tavro {
namespace {

using namespace std::chrono_literals;
using testing::FakePanel;
using testing::LogCapture;

const QString kUser = QStringLiteral("/api/v1/user/info");
const QString kSub = QStringLiteral("/api/v1/user/getSubscribe");
const QString kPlans = QStringLiteral("/api/v1/user/plan/fetch");

bool wait_until(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

class Services : public ::testing::Test {
 protected:
  // A process start: fresh preferences over the same files, fresh services.
  void start(bool panel_reachable = true, const std::function<void(AccountService&)>& observe = {}) {
    registry_ = std::make_unique<ServiceRegistry>();
    auto credentials = std::make_unique<MemoryCredentialStore>();
    credentials->values() = stored_credentials_;
    credentials_ = credentials.get();
    preferences_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("preferences.ini")),
                                                      std::move(credentials));
    ASSERT_TRUE(QCoro::waitFor(preferences_->load()));
    PanelLimits limits;
    limits.discovery = {500ms, {}};
    limits.api = {500ms, {}};
    limits.fresh = {{}, 500ms};
    const QString bootstrap = panel_reachable ? panel_.base_url() : testing::closed_address();
    connection_ = std::make_unique<PanelConnection>(QStringList{bootstrap}, QStringLiteral("skt"), limits);
    if (!observe) {
      account_ = &registry_->add(QCoro::waitFor(AccountService::create(*preferences_, *connection_)));
      return;
    }
    account_ = &registry_->add(std::make_unique<AccountService>(*preferences_, *connection_));
    observe(*account_);
    QCoro::waitFor(account_->initialise());
  }

  void start_plans() { plans_ = &registry_->add(QCoro::waitFor(PlansService::create(*connection_, *registry_))); }

  bool follow_up_done() {
    return wait_until([this] { return account_->traffic_page_url().has_value(); });
  }

  // Keeps what the credential store held across a restart.
  void stop() {
    wait_until([] { return false; }, 50);
    stored_credentials_ = credentials_->values();
  }

  void expect_no_secrets(const QStringList& secrets) {
    for (const QString& secret : secrets) {
      EXPECT_FALSE(log_.joined().contains(secret)) << secret.toStdString();
    }
  }

  LogCapture log_;
  FakePanel panel_;
  QTemporaryDir dir_;
  QHash<QString, QString> stored_credentials_;
  std::unique_ptr<ServiceRegistry> registry_;
  MemoryCredentialStore* credentials_ = nullptr;
  std::unique_ptr<PreferencesStore> preferences_;
  std::unique_ptr<PanelConnection> connection_;
  AccountService* account_ = nullptr;
  PlansService* plans_ = nullptr;
};

enum class Stored { nothing, empty, valid, refused };

struct StartCase {
  const char* name;
  Stored stored;
  bool panel_reachable;
  bool has_subscription;
  bool signed_in;
  int subscription_requests;
};

class AccountStart : public Services, public ::testing::WithParamInterface<StartCase> {};

TEST_P(AccountStart, FetchesWhatTheStoredTokenAllows) {
  const StartCase& c = GetParam();
  QString token;
  if (c.stored == Stored::empty) {
    stored_credentials_.insert(QStringLiteral("token"), QString());
  } else if (c.stored != Stored::nothing) {
    token = c.stored == Stored::valid ? panel_.demo_token() : QStringLiteral("expired-token-0000");
    stored_credentials_.insert(QStringLiteral("token"), token);
  }
  start(c.panel_reachable);

  EXPECT_EQ(account_->subscription().has_value(), c.has_subscription);
  EXPECT_EQ(panel_.panel().count(kSub), c.subscription_requests);
  EXPECT_EQ(QCoro::waitFor(account_->is_signed_in()), c.signed_in);
  if (c.stored == Stored::nothing || c.stored == Stored::empty) {
    EXPECT_FALSE(account_->current_token());
    EXPECT_EQ(panel_.panel().count(kUser), 0);
  }
  // A refused or unusable token stays stored until a sign-in or sign-out.
  if (!token.isEmpty()) {
    EXPECT_EQ(account_->current_token(), token);
    EXPECT_EQ(credentials_->values().value(QStringLiteral("token")), token);
  }
  expect_no_secrets({token.isEmpty() ? QStringLiteral("-") : token});
}

INSTANTIATE_TEST_SUITE_P(
    Panel, AccountStart,
    ::testing::Values(StartCase{"no_token", Stored::nothing, true, false, false, 0},
                      StartCase{"empty_token", Stored::empty, true, false, false, 0},
                      StartCase{"valid_token", Stored::valid, true, true, true, 1},
                      StartCase{"refused_token", Stored::refused, true, false, false, 1},
                      StartCase{"panel_down", Stored::valid, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Services, FollowUpFillsUserThenPagesInOrder) {
  stored_credentials_.insert(QStringLiteral("token"), panel_.demo_token());
  QStringList order;
  start(true, [&order](AccountService& account) {
    for (const auto& [signal, name] :
         std::initializer_list<std::pair<void (AccountService::*)(), const char*>>{
             {&AccountService::subscription_changed, "subscription"},
             {&AccountService::user_changed, "user"},
             {&AccountService::order_page_url_changed, "order"},
             {&AccountService::ticket_page_url_changed, "ticket"},
             {&AccountService::profile_page_url_changed, "profile"},
             {&AccountService::invite_page_url_changed, "invite"},
             {&AccountService::traffic_page_url_changed, "traffic"}}) {
      QObject::connect(&account, signal, [&order, name = name] { order.append(QLatin1String(name)); });
    }
  });
  EXPECT_EQ(order, QStringList{"subscription"}) << "initialise completes after the subscription alone";
  ASSERT_TRUE(account_->subscription());
  EXPECT_FALSE(account_->user());
  ASSERT_TRUE(follow_up_done());
  // current_user assigns the fetched user, then the follow-up assigns it again.
  EXPECT_EQ(order, (QStringList{"subscription", "user", "user", "order", "ticket", "profile", "invite", "traffic"}));
  EXPECT_EQ(account_->user()->email, QStringLiteral("demo@tavro.test"));
  EXPECT_EQ(account_->profile_page_url(), panel_.base_url() + QStringLiteral("/#/profile"));

  // is_signed_in reuses the user the follow-up fetched, however often it is asked.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(QCoro::waitFor(account_->is_signed_in()));
  }
  EXPECT_EQ(panel_.panel().count(kUser), 1);
  EXPECT_EQ(account_->user()->email, QStringLiteral("demo@tavro.test")) << "the held user must survive being answered";
  EXPECT_EQ(log_.starting_with(QStringLiteral("userInfo: UserRecord(email: <set>, plan_id: 2")).size(), 1);
  expect_no_secrets({QStringLiteral("demo@tavro.test")});
}

TEST_F(Services, WithoutPanelAllPageAddressesAbsent) {
  int traffic_assigned = 0;
  start(false, [&](AccountService& account) {
    QObject::connect(&account, &AccountService::traffic_page_url_changed, [&] { ++traffic_assigned; });
  });
  ASSERT_TRUE(wait_until([&] { return traffic_assigned == 1; }));
  EXPECT_FALSE(account_->order_page_url());
  EXPECT_FALSE(account_->traffic_page_url());
  EXPECT_FALSE(account_->user());
}

TEST_F(Services, RefusedSignInLeavesTheToken) {
  stored_credentials_.insert(QStringLiteral("token"), QStringLiteral("old-token-1234"));
  start();
  EXPECT_FALSE(QCoro::waitFor(account_->sign_in(QStringLiteral("demo@tavro.test"), QStringLiteral("wrong-password"))));
  EXPECT_EQ(account_->current_token(), QStringLiteral("old-token-1234"));
  stop();
  EXPECT_EQ(stored_credentials_.value(QStringLiteral("token")), QStringLiteral("old-token-1234"));
  expect_no_secrets({QStringLiteral("wrong-password")});
}

TEST_F(Services, SignInStoresTokenAndRestartFindsUserSignedIn) {
  start();
  EXPECT_FALSE(QCoro::waitFor(account_->is_signed_in()));
  start_plans();
  ASSERT_TRUE(QCoro::waitFor(account_->sign_in(QStringLiteral("demo@tavro.test"), QStringLiteral("tavro-demo"))));
  const QString token = *account_->current_token();
  QCoro::waitFor(account_->initialise());
  ASSERT_TRUE(account_->subscription());
  QCoro::waitFor(plans_->initialise());
  ASSERT_TRUE(wait_until([&] { return plans_->plans().size() == 3 && account_->traffic_page_url(); }));
  stop();
  EXPECT_EQ(stored_credentials_.value(QStringLiteral("token")), token);

  start();
  EXPECT_TRUE(QCoro::waitFor(account_->is_signed_in()));
  EXPECT_EQ(account_->subscription()->plan_name(), QStringLiteral("Standard"));
  expect_no_secrets({token, QStringLiteral("tavro-demo"), *account_->subscription()->subscribe_url});
}

TEST_F(Services, PlansLoadedOncePerSignInAndReplacedOnTheNext) {
  stored_credentials_.insert(QStringLiteral("token"), panel_.demo_token());
  start();
  int notifications = 0;
  start_plans();
  QObject::connect(plans_, &PlansService::plans_changed, [&] { ++notifications; });
  EXPECT_TRUE(plans_->plans().isEmpty()) << "the load waits for a zero delay";
  ASSERT_TRUE(wait_until([&] { return plans_->plans().size() == 3; }));
  EXPECT_EQ(notifications, 3);
  EXPECT_EQ(panel_.panel().count(kPlans), 1);
  EXPECT_EQ(plans_->plans().at(0).name, QStringLiteral("Starter"));

  QCoro::waitFor(plans_->initialise());
  ASSERT_TRUE(wait_until([&] { return panel_.panel().count(kPlans) == 2 && notifications == 7; }));
  EXPECT_EQ(plans_->plans().size(), 3);
  EXPECT_EQ(plans_->plans().at(2).name, QStringLiteral("Traffic pack"));

  // A failed fetch and an empty answer from a fresh start leave the plans as they are.
  panel_.panel().set_canned_answer(kPlans, {500, "application/json", "{}", false});
  QCoro::waitFor(plans_->load_plans());
  EXPECT_EQ(plans_->plans().size(), 3);
  EXPECT_EQ(notifications, 7);

  // A panel that now lists no plans leaves the store as it was.
  panel_.panel().set_canned_answer(kPlans, {200, "application/json", R"({"data":[]})", false});
  QCoro::waitFor(plans_->load_plans());
  EXPECT_EQ(panel_.panel().count(kPlans), 4);
  EXPECT_EQ(plans_->plans().size(), 3);
  EXPECT_EQ(notifications, 7);
}

TEST_F(Services, PlansStayEmptyWithoutTokenOrWithEmptyAnswer) {
  start();
  start_plans();
  int notifications = 0;
  QObject::connect(plans_, &PlansService::plans_changed, [&] { ++notifications; });
  wait_until([] { return false; }, 100);
  EXPECT_EQ(panel_.panel().count(kPlans), 0);

  account_->store_token(panel_.demo_token());
  panel_.panel().set_canned_answer(kPlans, {200, "application/json", R"({"data":[]})", false});
  QCoro::waitFor(plans_->load_plans());
  EXPECT_EQ(panel_.panel().count(kPlans), 1);
  EXPECT_TRUE(plans_->plans().isEmpty());
  EXPECT_EQ(notifications, 0);
}

TEST(ServicesWithSystemKeyring, DemoSignInSurvivesARestart) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
      << "needs the D-Bus session with an unlocked keyring that scripts/test starts";
  LogCapture log;
  FakePanel panel;
  QTemporaryDir dir;
  const QString service = QStringLiteral("Tavro Pro test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString settings = dir.filePath(QStringLiteral("preferences.ini"));
  PanelConnection connection({panel.base_url()}, QStringLiteral("skt"));
  QString token;
  {
    PreferencesStore preferences(settings, std::make_unique<KeychainCredentialStore>(service));
    ASSERT_TRUE(QCoro::waitFor(preferences.load()));
    auto account = QCoro::waitFor(AccountService::create(preferences, connection));
    ASSERT_TRUE(QCoro::waitFor(account->sign_in(QStringLiteral("demo@tavro.test"), QStringLiteral("tavro-demo"))));
    token = *account->current_token();
    ASSERT_TRUE(wait_until([&] {
      return QCoro::waitFor(KeychainCredentialStore(service).read(QStringLiteral("token"))).value == token;
    }));
  }
  PreferencesStore preferences(settings, std::make_unique<KeychainCredentialStore>(service));
  ASSERT_TRUE(QCoro::waitFor(preferences.load()));
  auto account = QCoro::waitFor(AccountService::create(preferences, connection));
  EXPECT_TRUE(QCoro::waitFor(account->is_signed_in()));
  ASSERT_TRUE(account->subscription());
  ASSERT_TRUE(account->user()) << log.joined().toStdString();
  EXPECT_EQ(account->user()->email, QStringLiteral("demo@tavro.test")) << account->user()->to_json().dump();
  EXPECT_FALSE(log.joined().contains(token));
  QCoro::waitFor(KeychainCredentialStore(service).write(QStringLiteral("token"), QString()));
}

}  // namespace
}  // namespace tavro

#include "base/fixed_settings.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "core/prepare_core.hpp"
#include "core/sign_out.hpp"
#include "screens/avatar_loader.hpp"
#include "screens/personal_centre_screen.hpp"
#include "screens/sign_in_form.hpp"
#include "screens/sign_in_screen.hpp"
#include "shell/window_control.hpp"
#include "support/loopback_port.hpp"
#include "widgets/toast.hpp"
#include "wiring/screen_builders.hpp"

#include "../core/gsettings_lock.hpp"
#include "account_world.hpp"
#include "screen_test_support.hpp"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavro {
namespace {

using testing_support::AccountWorld;
using testing_support::wait_until;

quint16 free_port() { return clash::test::reserve_loopback_port(); }

// The whole journey on the process's registry, as the running app has it:
// sign-in registers the core service, sign-out takes it away again.
class SignInCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // The core service keeps its files under the app data location and reads
    // its ports from the process's preferences: both go to a throw-away place.
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    auto& registry = ServiceRegistry::instance();
    registry.add(std::make_unique<FixedSettings>(
        QStringList{QStringLiteral("--controller-port"), QString::number(free_port()), QStringLiteral("--bootstrap-urls"), QStringLiteral("http://127.0.0.1:9"),
                    QStringLiteral("--version-urls"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--avatar-url"),
                    QStringLiteral("http://127.0.0.1:9"), QStringLiteral("--latency-test-url"), QStringLiteral("http://127.0.0.1:9")}));
    auto& preferences = PreferencesStore::instance();
    ASSERT_TRUE(QCoro::waitFor(preferences.load()));
    for (const char* key : {"http-port", "socks-port", "mixed-port"}) {
      ASSERT_TRUE(QCoro::waitFor(preferences.set(QString::fromLatin1(key), QString::number(free_port()))));
    }
    world_ = std::make_unique<AccountWorld>(true, &registry);
  }

  void TearDown() override {
    auto& registry = ServiceRegistry::instance();
    if (auto core = registry.remove<CoreService>()) {
      QCoro::waitFor(core->close());
    }
    world_.reset();
    registry.remove<FixedSettings>();
  }

  // The real system proxy: the core's start clears the session's GNOME proxy
  // settings, which tests that set and check them share.
  GsettingsLock gsettings_;
  QTemporaryDir home_;
  std::unique_ptr<AccountWorld> world_;
};

TEST_F(SignInCoreTest, SignInRegistersOneCoreAndSignOutRemovesIt) {
  auto& registry = ServiceRegistry::instance();
  ASSERT_FALSE(registry.has<CoreService>());
  std::vector<std::string> steps;
  SignInScreen screen(
      *world_->account,
      SignInScreen::Environment{
          []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
          [](const QUrl&) {}, [](QWidget*) {}, [] {},
          [&registry] { return prepare_core(registry); },
          [this]() -> QCoro::Task<> { co_await world_->plans->initialise(); },
          [&steps] { steps.push_back("tab shell"); }});
  screen.show();
  screen.findChild<QLineEdit*>(QStringLiteral("email"))->setText(world_->demo_email());
  screen.findChild<QLineEdit*>(QStringLiteral("password"))->setText(world_->demo_password());
  screen.form()->submit();
  ASSERT_TRUE(wait_until([&] { return !steps.empty(); }, 20000));
  ASSERT_TRUE(registry.has<CoreService>());
  CoreService* first = registry.find<CoreService>();
  // Its deferred start runs on (downloads, gsettings) well after the sign-in.
  bool started = false;
  QObject::connect(first, &CoreService::deferred_start_finished, &screen, [&started] { started = true; });

  // The core registered by the sign-in draws its messages before any tab shell exists.
  QWidget root;
  root.setObjectName(QStringLiteral("root_view"));
  root.show();
  emit first->toast_requested(QStringLiteral("核心消息"));
  const auto* toast = root.findChild<Toast*>();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->text(), QStringLiteral("核心消息"));
  // Its texts go through the lookup like every other.
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  emit first->toast_requested(QStringLiteral("Error"));
  set_current_locale(QLocale::system());
  const auto toasts = root.findChildren<Toast*>();
  ASSERT_FALSE(toasts.isEmpty());
  EXPECT_EQ(toasts.back()->text(), QString::fromUtf8("错误"));
  root.hide();

  // Another completion while one is registered only waits for that one.
  int starts = 0;
  QObject::connect(first, &CoreService::start_finished, &screen, [&starts] { ++starts; });
  QCoro::waitFor(screen.complete());
  EXPECT_EQ(steps.size(), 2u);
  EXPECT_EQ(registry.find<CoreService>(), first);
  EXPECT_EQ(starts, 0);
  screen.hide();

  AvatarLoader avatars(std::chrono::milliseconds(300));
  PersonalCentreScreen centre(
      *world_->account,
      PersonalCentreScreen::Environment{
          PanelLinks{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                     [](const QString&) {}},
          &avatars, QStringLiteral("http://127.0.0.1:1"), true,
          [&registry]() -> QCoro::Task<> { co_await sign_out(registry); },
          [&steps] { steps.push_back("sign-in screen"); }});
  centre.show();
  // Signed out once started: the test process must not end with the start's
  // gsettings calls still running.
  ASSERT_TRUE(wait_until([&] { return started; }, 20000));
  centre.findChild<QPushButton*>(QStringLiteral("sign_out"))->click();
  ASSERT_TRUE(wait_until([&] { return steps.back() == "sign-in screen"; }, 20000));
  EXPECT_FALSE(registry.has<CoreService>());
  EXPECT_FALSE(world_->account->current_token().has_value());
  EXPECT_FALSE(world_->account->user().has_value());
}

TEST_F(SignInCoreTest, FailedCoreStartGivesTheSignInFormItsOwnSizeBack) {
  auto& registry = ServiceRegistry::instance();
  // The core's home cannot be made: a plain file stands where its folder would go.
  const QString blocked = home_.filePath(QStringLiteral("blocked"));
  QFile file(blocked);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  qputenv("XDG_DATA_HOME", (blocked + QStringLiteral("/data")).toUtf8());
  QWidget window;
  window.resize(WindowControl::signed_out_size);
  window.show();
  registry.add(std::make_unique<WindowControl>(&window));

  auto built = build_sign_in_screen(registry);
  auto* screen = qobject_cast<SignInScreen*>(built.get());
  ASSERT_NE(screen, nullptr);
  QCoro::waitFor(screen->complete());
  EXPECT_FALSE(registry.has<CoreService>());
  EXPECT_EQ(window.size(), WindowControl::signed_out_size);
  EXPECT_EQ(window.minimumSize(), WindowControl::signed_out_size);
  registry.remove<WindowControl>();
}

// Another program holds the controller port: the sign-in ends in an error
// notice that names the port and what to do, and no core is registered.
TEST_F(SignInCoreTest, ControllerPortHeldByAnotherProgramIsNamedOnTheForm) {
  auto& registry = ServiceRegistry::instance();
  const quint16 port = registry.find<FixedSettings>()->controller_port();
  QTcpServer squatter;
  ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, port));

  auto built = build_sign_in_screen(registry);
  auto* screen = qobject_cast<SignInScreen*>(built.get());
  ASSERT_NE(screen, nullptr);
  screen->show();
  QCoro::waitFor(screen->complete());
  EXPECT_FALSE(registry.has<CoreService>());
  const auto notice = screen->form()->notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->text,
            QStringLiteral("controller port %1 is in use by another program; set --controller-port").arg(port));
  EXPECT_FALSE(squatter.hasPendingConnections());
}

}  // namespace
}  // namespace tavro

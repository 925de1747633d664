/*
 * Runs a DesktopShell with placeholder screens and checks what a signed-in start, a signed-out
 * start and Ctrl+Q lead to. The services live in the process-wide ServiceRegistry, so the fixture
 * fills it before a test builds its shell and empties it afterwards. The tests call
 * show_root_view() before start_window_and_tray() and then poll for a visible window, since
 * showing and activation finish through the event loop.
 */
#include "base/fixed_settings.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "shell/tab_controller.hpp"
#include "shell/theme_controller.hpp"
#include "shell/update_check.hpp"
#include "shell/window_control.hpp"
#include "wiring/desktop_shell.hpp"
#include "tests/support/window_waits.hpp"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using tavro::DesktopShell;
using tavro::ServiceRegistry;

// The sign-in answer captures the flag by value because it is asked after this function has
// returned.
DesktopShell::Setup setup(bool signed_in) {
  return {[signed_in]() -> QCoro::Task<bool> { co_return signed_in; },
          [] { return DesktopShell::placeholder(QStringLiteral("登录")); },
          {[] { return DesktopShell::placeholder(QStringLiteral("首页")); },
           [] { return DesktopShell::placeholder(QStringLiteral("商店")); },
           [] { return DesktopShell::placeholder(QStringLiteral("我的")); }},
          {},
          {}};
}

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& store = tavro::PreferencesStore::instance();
    // Loading comes first because the ThemeController below is built on this store.
    ASSERT_TRUE(QCoro::waitFor(store.load()));
    auto& registry = ServiceRegistry::instance();
    // Every client address on loopback: the shell's update check asks the version endpoints.
    const QString hosts = QStringLiteral("http://127.0.0.1:9,http://127.0.0.1:10,http://127.0.0.1:11");
    // The settings come from explicit arguments and an empty environment, so variables set on the
    // machine cannot alter them. The list holds three comma-separated hosts, which is why the
    // signed-in test expects three endpoints.
    registry.add(std::make_unique<tavro::FixedSettings>(
        QStringList{QStringLiteral("--bootstrap-urls"), hosts, QStringLiteral("--version-urls"), hosts,
                    QStringLiteral("--avatar-url"), QStringLiteral("http://127.0.0.1:9"),
                    QStringLiteral("--latency-test-url"), QStringLiteral("http://127.0.0.1:9")},
        QProcessEnvironment()));
    registry.add(std::make_unique<tavro::ThemeController>(store));
  }
  // Runs after the test body, so the test's local shell is already destroyed when the services go.
  void TearDown() override { ServiceRegistry::instance().clear(); }
};

TEST_F(DesktopShellTest, SignedInStartShowsTheTabShellAndRestoresTheDarkTheme) {
  // Stored before the shell exists, so that its start finds a dark theme to restore.
  ASSERT_TRUE(QCoro::waitFor(tavro::PreferencesStore::instance().set(QStringLiteral("dark_theme"), true)));
  DesktopShell shell(setup(true));
  ASSERT_TRUE(QCoro::waitFor(shell.show_root_view()));
  ASSERT_TRUE(QCoro::waitFor(shell.start_window_and_tray()));
  auto* root = shell.root_view();
  ASSERT_TRUE(QTest::qWaitFor([root] { return root->isVisible(); }, 2000));
  EXPECT_EQ(root->size(), tavro::WindowControl::signed_in_size);
  EXPECT_EQ(root->current_screen()->objectName(), QStringLiteral("tab_shell"));

  auto& registry = ServiceRegistry::instance();
  auto* theme = registry.find<tavro::ThemeController>();
  EXPECT_TRUE(QTest::qWaitFor([theme] { return theme->current() == tavro::Theme::dark; }, 2000))
      << "the tab shell's start applies the stored theme again";
  EXPECT_NE(registry.find<tavro::TabController>(), nullptr);
  ASSERT_NE(registry.find<tavro::UpdateCheck>(), nullptr);
  EXPECT_EQ(registry.find<tavro::UpdateCheck>()->endpoints().size(), 3);

  // The root view must survive its own close: the same pointer is checked again after reopen().
  root->close();
  EXPECT_FALSE(root->isVisible());
  shell.reopen();  // a second launch
  EXPECT_TRUE(root->isVisible());
}

TEST_F(DesktopShellTest, SignedOutStartShowsTheSignInScreen) {
  DesktopShell shell(setup(false));
  ASSERT_TRUE(QCoro::waitFor(shell.show_root_view()));
  ASSERT_TRUE(QCoro::waitFor(shell.start_window_and_tray()));
  auto* root = shell.root_view();
  ASSERT_TRUE(QTest::qWaitFor([root] { return root->isVisible(); }, 2000));
  EXPECT_EQ(root->size(), tavro::WindowControl::signed_out_size);
  EXPECT_NE(root->current_screen()->objectName(), QStringLiteral("tab_shell"));
  EXPECT_EQ(ServiceRegistry::instance().find<tavro::TabController>(), nullptr);
}

// Ctrl+Q takes the tray's exit path: the window goes, the core is closed, and
// only then does the event loop end with status 0.
TEST_F(DesktopShellTest, CtrlQQuitsThroughTheExitPath) {
  auto shell_setup = setup(true);
  int core_closes = 0;
  bool visible_at_close = true;
  // Captures locals by reference; they are declared before the shell and so outlive it.
  shell_setup.close_core = [&]() -> QCoro::Task<bool> {
    ++core_closes;
    co_return true;
  };
  DesktopShell shell(std::move(shell_setup));
  ASSERT_TRUE(QCoro::waitFor(shell.show_root_view()));
  ASSERT_TRUE(QCoro::waitFor(shell.start_window_and_tray()));
  auto* root = shell.root_view();
  ASSERT_TRUE(QTest::qWaitFor([root] { return root->isVisible(); }, 5000));
  root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(root, tavro::window_event_patience_ms));

  // Queued with a zero delay so the key arrives once exec() is running: QCoreApplication::exit()
  // does nothing without a running event loop. Visibility is read right after the key click
  // returns.
  QTimer::singleShot(0, root, [root, &visible_at_close] {
    QTest::keyClick(root, Qt::Key_Q, Qt::ControlModifier);
    visible_at_close = root->isVisible();
  });
  // Only a lost shortcut ever meets this: the loop would never end otherwise.
  QTimer::singleShot(60000, root, [] { QApplication::exit(99); });
  // exec() returns the status handed to exit(): 0 from the exit path, 99 from the guard timer, so
  // a lost shortcut ends in a failed comparison instead of a hang.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(core_closes, 1);
  EXPECT_FALSE(visible_at_close) << "the window is hidden first";
}

}  // namespace

#include "base/fixed_settings.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "shell/root_view.hpp"
#include "shell/theme_controller.hpp"
#include "shell/window_control.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tray/tray_controller.hpp"
#include "wiring/desktop_shell.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using tavro::RootView;
using tavro::TrayController;
using tavro::WindowControl;

// A tray host on the test's X display, started and stopped by the test.
class TrayHost {
 public:
  bool start(QString* why) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (program.isEmpty()) {
      *why = QStringLiteral("trayer is not installed (scripts/install-deps installs it)");
      return false;
    }
    process_.start(program, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                             QStringLiteral("24")});
    if (!process_.waitForStarted(5000)) {
      *why = QStringLiteral("trayer did not start: ") + process_.errorString();
      return false;
    }
    QDeadlineTimer deadline(5000);
    while (!QSystemTrayIcon::isSystemTrayAvailable() && !deadline.hasExpired()) QTest::qWait(50);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      *why = QStringLiteral("trayer runs but no tray appeared on the display");
      return false;
    }
    return true;
  }
  ~TrayHost() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }

 private:
  QProcess process_;
};

class TrayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "tray tests need an X display (scripts/test runs Xvfb)";
    store_ = std::make_unique<tavro::PreferencesStore>(dir_.filePath(QStringLiteral("p.ini")),
                                                       std::make_unique<tavro::MemoryCredentialStore>());
    root_ = std::make_unique<RootView>(
        RootView::Screens{[]() -> QCoro::Task<bool> { co_return false; },
                          [] { return std::make_unique<QLabel>(); }, [] { return std::make_unique<QLabel>(); }},
        *store_);
    window_ = std::make_unique<WindowControl>(root_.get());
    root_->show();
  }

  void start_host() {
    QString why;
    ASSERT_TRUE(host_.start(&why)) << why.toStdString();
  }

  std::unique_ptr<TrayController> tray(TrayController::Actions actions) {
    if (!actions.exit_process) actions.exit_process = [this](int status) { exits.append(status); };
    auto controller = std::make_unique<TrayController>(*window_, std::move(actions));
    QCoro::waitFor(controller->set_up());
    return controller;
  }

  QTemporaryDir dir_;
  std::unique_ptr<tavro::PreferencesStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<WindowControl> window_;
  TrayHost host_;
  QList<int> exits;
};

// Signed out (no core), the menu shows the window or exits; the exit item is last.
TEST_F(TrayControllerTest, SignedOutMenuShowsTheWindowOrExits) {
  start_host();
  auto controller = tray({});
  ASSERT_NE(controller->menu(), nullptr);
  QList<QAction*> actions;
  for (QAction* action : controller->menu()->actions()) {
    if (!action->isSeparator()) actions << action;
  }
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions.front()->objectName(), QStringLiteral("show_window"));
  EXPECT_EQ(actions.back()->text(), QStringLiteral("退出"));
  EXPECT_EQ(actions.back()->data().toString(), QStringLiteral("exit"));
  EXPECT_TRUE(actions.back()->isEnabled());
  EXPECT_EQ(controller->menu()->actions().back(), actions.back());
  root_->hide();
  actions.front()->trigger();
  EXPECT_TRUE(QTest::qWaitFor([this] { return root_->isVisible(); }, 2000));
  EXPECT_TRUE(controller->icon()->isVisible());
  EXPECT_FALSE(controller->close_exits());
}

TEST_F(TrayControllerTest, ExitClosesTheCoreFirstThenEndsWithZero) {
  start_host();
  QStringList order;
  auto controller = tray({[this, &order]() -> QCoro::Task<bool> {
                            order << (root_->isVisible() ? QStringLiteral("close while shown")
                                                         : QStringLiteral("close after hide"));
                            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                            co_return true;
                          },
                          [&order, this](int status) {
                            order << QStringLiteral("exit");
                            exits.append(status);
                          },
                          {}});
  controller->menu()->actions().back()->trigger();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !exits.isEmpty(); }, 2000));
  EXPECT_EQ(order, (QStringList{QStringLiteral("close after hide"), QStringLiteral("exit")}));
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(TrayControllerTest, FailingCoreCloseKeepsTheProcessAndTheTray) {
  start_host();
  int closes = 0;
  auto controller = tray({[&closes]() -> QCoro::Task<bool> {
    ++closes;
    co_return false;
  }, {}, {}});
  EXPECT_FALSE(QCoro::waitFor(controller->exit()));
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_FALSE(root_->isVisible());
  EXPECT_TRUE(controller->icon()->isVisible());
  EXPECT_FALSE(QCoro::waitFor(controller->exit())) << "the item can be chosen again";
  EXPECT_EQ(closes, 2);
}

TEST_F(TrayControllerTest, ExitWithoutCoreEndsAtOnce) {
  start_host();
  auto controller = tray({});
  root_->close();  // closing first, then exiting, still ends the process
  EXPECT_TRUE(exits.isEmpty()) << "with a tray host the close button only hides";
  EXPECT_TRUE(QCoro::waitFor(controller->exit()));
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(TrayControllerTest, ClickShowsWindowControlClickOpensMenu) {
  start_host();
  Qt::KeyboardModifiers held = Qt::ControlModifier;
  auto controller = tray({{}, {}, [&held] { return held; }});
  root_->hide();
  controller->activate(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(QTest::qWaitFor([&] { return controller->menu()->isVisible(); }, 2000));
  EXPECT_FALSE(root_->isVisible()) << "Control-click acts as the secondary click";
  controller->menu()->hide();

  held = Qt::NoModifier;
  controller->activate(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(root_->isVisible());
  EXPECT_FALSE(controller->menu()->isVisible());

  controller->activate(QSystemTrayIcon::Context);
  EXPECT_TRUE(QTest::qWaitFor([&] { return controller->menu()->isVisible(); }, 2000));
  controller->menu()->hide();
}

TEST_F(TrayControllerTest, WithoutTrayHostClosingTheWindowExits) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "another tray host runs on this display";
  int closes = 0;
  auto controller = tray({[&closes]() -> QCoro::Task<bool> {
    ++closes;
    co_return true;
  }, {}, {}});
  EXPECT_TRUE(controller->close_exits());
  root_->close();
  EXPECT_TRUE(QTest::qWaitFor([this] { return !exits.isEmpty(); }, 2000));
  EXPECT_EQ(closes, 1) << "the core still closes first";
  EXPECT_EQ(exits, QList<int>{0});
}

}  // namespace

namespace {

// Started at login ("--hidden") and signed in, the window waits in the tray
// until its item shows it; the sign-in screen is never hidden that way.
TEST_F(TrayControllerTest, StartAtLoginWaitsInTheTray) {
  start_host();
  struct Case {
    const char* name;
    bool signed_in;
    bool shown_at_start;
  };
  const Case cases[] = {{"signed in", true, false}, {"signed out", false, true}};
  auto& store = tavro::PreferencesStore::instance();
  ASSERT_TRUE(QCoro::waitFor(store.load()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& registry = tavro::ServiceRegistry::instance();
    const QString hosts = QStringLiteral("http://127.0.0.1:9,http://127.0.0.1:10");
    registry.add(std::make_unique<tavro::FixedSettings>(
        QStringList{QStringLiteral("--bootstrap-urls"), hosts, QStringLiteral("--version-urls"), hosts,
                    QStringLiteral("--hidden")},
        QProcessEnvironment()));
    registry.add(std::make_unique<tavro::ThemeController>(store));
    {
      const bool signed_in = c.signed_in;
      tavro::DesktopShell shell(tavro::DesktopShell::Setup{
          [signed_in]() -> QCoro::Task<bool> { co_return signed_in; },
          [] { return tavro::DesktopShell::placeholder(QStringLiteral("登录")); },
          {[] { return tavro::DesktopShell::placeholder(QStringLiteral("首页")); },
           [] { return tavro::DesktopShell::placeholder(QStringLiteral("商店")); },
           [] { return tavro::DesktopShell::placeholder(QStringLiteral("我的")); }},
          {},
          {}});
      ASSERT_TRUE(QCoro::waitFor(shell.show_root_view()));
      ASSERT_TRUE(QCoro::waitFor(shell.start_window_and_tray()));
      RootView* root = shell.root_view();
      const QSize size = c.signed_in ? WindowControl::signed_in_size : WindowControl::signed_out_size;
      ASSERT_TRUE(QTest::qWaitFor([&] { return root->minimumSize() == size; }, 5000)) << "the window is set up";
      EXPECT_EQ(root->isVisible(), c.shown_at_start);

      QAction* show = nullptr;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget)) {
          for (QAction* action : menu->actions()) {
            if (action->objectName() == u"show_window") show = action;
          }
        }
      }
      ASSERT_NE(show, nullptr) << "the tray's window item";
      show->trigger();
      EXPECT_TRUE(root->isVisible());
    }
    registry.clear();
  }
}

}  // namespace

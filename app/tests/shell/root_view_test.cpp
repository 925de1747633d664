#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "shell/root_view.hpp"
#include "shell/tab_shell.hpp"
#include "shell/theme_controller.hpp"
#include "shell/window_control.hpp"
#include "tests/support/manual_scheduler.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tray/tray_controller.hpp"
#include "widgets/loading_dialog.hpp"
#include "widgets/toast.hpp"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using tavro::PreferencesStore;
using tavro::RootView;
using tavro::ServiceRegistry;
using tavro::Theme;
using tavro::ThemeController;
using tavro::WindowControl;

class RootViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    store_ = std::make_unique<PreferencesStore>(dir_.filePath(QStringLiteral("preferences.ini")),
                                                std::make_unique<tavro::MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store_->load()));
  }
  void TearDown() override { ServiceRegistry::instance().clear(); }

  void set(const char* key, const QVariant& value) {
    ASSERT_TRUE(QCoro::waitFor(store_->set(QString::fromUtf8(key), value)));
  }

  static std::unique_ptr<QWidget> named(const char* name) {
    auto screen = std::make_unique<QLabel>(QString::fromUtf8(name));
    screen->setObjectName(QString::fromUtf8(name));
    return screen;
  }

  RootView::Screens screens(bool signed_in) {
    return {[signed_in]() -> QCoro::Task<bool> { co_return signed_in; }, [] { return named("signed_in"); },
            [] { return named("signed_out"); }};
  }

  QTemporaryDir dir_;
  std::unique_ptr<PreferencesStore> store_;
};

TEST_F(RootViewTest, FirstScreenFollowsTheSignInAnswer) {
  for (bool signed_in : {true, false}) {
    RootView root(screens(signed_in), *store_);
    EXPECT_EQ(root.windowTitle(), QStringLiteral("Tavro Pro"));
    EXPECT_EQ(root.current_screen(), nullptr) << "only the progress ring until the answer";
    QCoro::waitFor(root.start());
    ASSERT_NE(root.current_screen(), nullptr);
    EXPECT_EQ(root.current_screen()->objectName(), signed_in ? QStringLiteral("signed_in") : QStringLiteral("signed_out"));
  }
}

TEST_F(RootViewTest, LanPreferenceSetsTheLocale) {
  struct Case {
    const char* lan;
    QString running;
    QString cancel;  // the toolkit's own button text
  };
  for (const Case& c : {Case{"en_US", QStringLiteral("clash is now running."), QStringLiteral("Cancel")},
                        Case{"zh_CN", QStringLiteral("TavroPro正在运行"), QStringLiteral("取消")},
                        Case{"en_GB", QStringLiteral("clash is now running."), QStringLiteral("Cancel")}}) {
    set("lan", QString::fromUtf8(c.lan));
    RootView root(screens(false), *store_);
    QCoro::waitFor(root.start());
    EXPECT_EQ(tavro::lookup(QStringLiteral("Is running")), c.running) << c.lan;
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), c.cancel) << c.lan;
  }
  set("lan", QString());
  RootView root(screens(false), *store_);
  QCoro::waitFor(root.start());
  EXPECT_EQ(tavro::current_locale().name(), QLocale::system().name()) << "empty \"lan\" follows the system";
}

TEST_F(RootViewTest, NewLanRebuildsTheShownScreenAndTheTrayInItsLanguage) {
  set("lan", QStringLiteral("zh_CN"));
  const auto pages = [] {
    std::array<RootView::ScreenBuilder, 3> builders;
    for (auto& builder : builders) {
      builder = [] { return std::make_unique<QLabel>(tavro::lookup(QStringLiteral("首页"))); };
    }
    return builders;
  };
  RootView::Screens screens{[]() -> QCoro::Task<bool> { co_return true; },
                            [&] { return std::make_unique<tavro::TabShell>(pages()); },
                            [] { return std::make_unique<QLabel>(tavro::lookup(QStringLiteral("登录"))); }};
  RootView root(screens, *store_);
  WindowControl window(&root);
  tavro::TrayController tray(window, {});
  QCoro::waitFor(tray.set_up());
  QCoro::waitFor(root.start());
  root.show();
  auto* shell = qobject_cast<tavro::TabShell*>(root.current_screen());
  ASSERT_NE(shell, nullptr);
  shell->select(2);
  const auto page_text = [&root] {
    auto* rebuilt = qobject_cast<tavro::TabShell*>(root.current_screen());
    auto* page = rebuilt ? qobject_cast<QLabel*>(rebuilt->current_page()) : nullptr;
    return page ? page->text() : QString();
  };
  EXPECT_EQ(page_text(), QStringLiteral("首页"));
  const auto exit_text = [&tray] {
    for (QAction* action : tray.menu()->actions())
      if (action->objectName() == u"exit") return action->text();
    return QString();
  };
  EXPECT_EQ(exit_text(), QStringLiteral("退出"));

  const QPointer<QWidget> old(shell);
  set("lan", QStringLiteral("en_US"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull()) << "the screen is built again, not kept";
  EXPECT_EQ(page_text(), QStringLiteral("Home"));
  EXPECT_EQ(qobject_cast<tavro::TabShell*>(root.current_screen())->selected_index(), 2) << "on the tab it was on";
  EXPECT_EQ(exit_text(), QStringLiteral("Exit"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"))
      << "the toolkit's Chinese texts are gone too";

  root.show_signed_out();
  set("lan", QStringLiteral("zh_CN"));
  auto* signed_out = qobject_cast<QLabel*>(root.current_screen());
  ASSERT_NE(signed_out, nullptr);
  EXPECT_EQ(signed_out->text(), QStringLiteral("登录")) << "the signed-out screen stays signed out";
  set("lan", QString());
  tavro::set_current_locale(QLocale::system());
  QLocale::setDefault(QLocale::system());
}

TEST_F(RootViewTest, DarkThemeStoredIsShownFromTheFirstScreen) {
  set("dark_theme", true);
  ServiceRegistry::instance().add(std::make_unique<ThemeController>(*store_));
  RootView root(screens(false), *store_);
  QCoro::waitFor(root.start());
  QCoreApplication::processEvents();  // palette changes reach widgets on the next turn
  EXPECT_EQ(root.current_screen()->palette().color(QPalette::Window), ThemeController::palette_for(Theme::dark).color(QPalette::Window));

  auto* theme = ServiceRegistry::instance().find<ThemeController>();
  theme->apply(Theme::light);
  EXPECT_FALSE(store_->get_bool(QStringLiteral("dark_theme"), true));
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor::fromRgba(0xFF2196F3));
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("nssc"));
  theme->restore();
  EXPECT_EQ(theme->current(), Theme::light);
}

TEST_F(RootViewTest, WindowSizesPerSituation) {
  RootView root(screens(false), *store_);
  WindowControl window(&root);
  QCoro::waitFor(window.set_up(false));
  EXPECT_TRUE(root.isVisible());
  EXPECT_EQ(root.size(), QSize(400, 600));
  EXPECT_EQ(root.minimumSize(), QSize(400, 600));
  const QPoint centre = root.screen()->availableGeometry().center();
  EXPECT_LE((root.frameGeometry().center() - centre).manhattanLength(), 4) << "centred";

  window.after_sign_in();
  EXPECT_EQ(root.size(), QSize(800, 500));
  EXPECT_EQ(root.minimumSize(), QSize(800, 500));
  EXPECT_LE((root.frameGeometry().center() - centre).manhattanLength(), 4);

  root.move(root.pos() + QPoint(30, 20));
  const QPoint before = root.pos();
  window.after_sign_out();
  EXPECT_EQ(root.size(), QSize(400, 600));
  EXPECT_EQ(root.minimumSize(), QSize(400, 600));
  EXPECT_EQ(root.pos(), before) << "the sign-out shrinks the window where it stands";

  root.resize(300, 300);
  EXPECT_EQ(root.size(), QSize(400, 600)) << "never smaller than the size set";

  RootView signed_in_root(screens(true), *store_);
  WindowControl signed_in_window(&signed_in_root);
  QCoro::waitFor(signed_in_window.set_up(true));
  EXPECT_EQ(signed_in_root.size(), QSize(800, 500));
  EXPECT_EQ(signed_in_root.minimumSize(), QSize(800, 500));
}

TEST_F(RootViewTest, CloseHidesAndTheProcessStays) {
  RootView root(screens(false), *store_);
  QCoro::waitFor(root.start());
  root.show();
  QSignalSpy closed(&root, &RootView::close_requested);
  QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
  EXPECT_FALSE(root.close()) << "the close is refused";
  EXPECT_FALSE(root.isVisible());
  EXPECT_EQ(closed.size(), 1);
  QTest::qWait(20);
  EXPECT_EQ(quitting.size(), 0);
  EXPECT_NE(RootView::find(), nullptr);
}

// A stand-in sign-in screen for the screenshots; the real one lives with the screens.
std::unique_ptr<QWidget> sign_in_placeholder() {
  auto screen = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(screen.get());
  column->setContentsMargins(40, 60, 40, 60);
  column->addStretch();
  auto* title = new QLabel(QStringLiteral("Tavro Pro"));
  QFont font = title->font();
  font.setPointSize(22);
  font.setBold(true);
  title->setFont(font);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(24);
  auto* email = new QLineEdit;
  email->setPlaceholderText(QStringLiteral("邮箱"));
  auto* password = new QLineEdit;
  password->setPlaceholderText(QStringLiteral("密码"));
  password->setEchoMode(QLineEdit::Password);
  column->addWidget(email);
  column->addWidget(password);
  column->addSpacing(12);
  auto* button = new QPushButton(QStringLiteral("登录"));
  button->setDefault(true);
  column->addWidget(button);
  column->addStretch();
  return screen;
}

std::unique_ptr<QWidget> home_placeholder() {
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  auto* text = new QLabel(QStringLiteral("首页"));
  text->setAlignment(Qt::AlignCenter);
  column->addWidget(text);
  return page;
}

TEST_F(RootViewTest, ScreenshotsInLightAndDarkTheme) {
  const QString out = qEnvironmentVariable("TAVRO_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(out));
  for (Theme theme : {Theme::light, Theme::dark}) {
    set("dark_theme", theme == Theme::dark);
    ServiceRegistry::instance().add(std::make_unique<ThemeController>(*store_));
    const QString suffix = theme == Theme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    for (bool signed_in : {true, false}) {
      RootView root({[signed_in]() -> QCoro::Task<bool> { co_return signed_in; },
                     [] {
                       return std::make_unique<tavro::TabShell>(std::array<tavro::TabShell::PageBuilder, 3>{
                           home_placeholder, home_placeholder, home_placeholder});
                     },
                     sign_in_placeholder},
                    *store_);
      WindowControl window(&root);
      QCoro::waitFor(root.start());
      QCoro::waitFor(window.set_up(signed_in));
      QTest::qWait(50);
      const QString name = (signed_in ? QStringLiteral("tab_shell_") : QStringLiteral("sign_in_")) + suffix;
      const QImage shot = root.grab().toImage();
      EXPECT_EQ(shot.size() / shot.devicePixelRatio(), signed_in ? QSize(800, 500) : QSize(400, 600));
      EXPECT_TRUE(shot.save(out + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
      const QColor corner = shot.pixelColor(shot.width() - 2, shot.height() - 2);
      EXPECT_EQ(corner.lightness() < 128, theme == Theme::dark) << name.toStdString();
      if (signed_in) {
        // The overlays the core's messages bring up, drawn over the shell.
        tavro::ManualScheduler still;  // the toast stays for the picture
        tavro::show_toast(QStringLiteral("节点更新完成"), &root, still);
        tavro::LoadingDialog::open_over(&root);
        QTest::qWait(50);
        EXPECT_TRUE(root.grab().save(out + QStringLiteral("/overlays_") + suffix + QStringLiteral(".png")));
        tavro::LoadingDialog::close_over(&root);
      }
    }
  }
}

}  // namespace

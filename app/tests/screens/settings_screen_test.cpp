#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "screens/settings_screen.hpp"
#include "shell/launch_at_login_service.hpp"
#include "shell/theme_controller.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/window_waits.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <optional>

namespace tavro {
namespace {

QString read_all(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class SettingsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("p.ini")),
                                               std::make_unique<MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store->load()));
    theme = std::make_unique<ThemeController>(*store);
  }
  void TearDown() override {
    set_current_locale(QLocale::system());
    QLocale::setDefault(QLocale::system());
    ThemeController::install(Theme::light);
  }

  std::unique_ptr<SettingsScreen> open(LaunchAtLoginService* login = nullptr) {
    auto screen = std::make_unique<SettingsScreen>(
        SettingsScreen::Environment{*store, nullptr, theme.get(), login, dir.path()});
    screen->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get(), window_event_patience_ms));
    return screen;
  }

  template <class T>
  static T* field(QWidget& screen, const char* name) {
    T* found = screen.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  static void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }

  static void type_port(QSpinBox* box, int port) {
    ASSERT_NE(box, nullptr);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString::number(port));
  }

  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> store;
  std::unique_ptr<ThemeController> theme;
};

// The check box writes the desktop's entry, started in the tray, and takes it
// away again; an entry the system folders hold is switched off by the user's
// own entry instead, as the desktop reads it.
TEST_F(SettingsScreenTest, StartAtLoginWritesAndRemovesTheEntry) {
  struct Case {
    const char* name;
    bool system_entry;
    bool user_entry_after_off;
  };
  const Case cases[] = {{"user folder only", false, false}, {"system folder has one", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir user;
    QTemporaryDir system;
    if (c.system_entry) {
      QDir().mkpath(system.filePath(QStringLiteral("autostart")));
      QFile entry(system.filePath(QStringLiteral("autostart/tavro-pro.desktop")));
      ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
      entry.write("[Desktop Entry]\nType=Application\nName=Tavro Pro\nExec=tavro-pro\nHidden=true\n");
    }
    auto service = QCoro::waitFor(
        LaunchAtLoginService::create(std::make_unique<XdgAutostart>(QStringList{user.path(), system.path()})));
    ASSERT_TRUE(service);
    ASSERT_FALSE(service->enabled());
    auto screen = open(service.get());
    auto* box = field<QCheckBox>(*screen, "start_at_login");
    const QString path = user.filePath(QStringLiteral("autostart/tavro-pro.desktop"));

    click(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(service->enabled());
    const QString text = read_all(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=\"%1\" --hidden\n").arg(QCoreApplication::applicationFilePath())))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Hidden=true")));

    click(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(service->enabled());
    EXPECT_EQ(QFile::exists(path), c.user_entry_after_off);
    if (c.user_entry_after_off) {
      EXPECT_TRUE(read_all(path).contains(QStringLiteral("Hidden=true")));
    }
  }
}

// A port another program holds is named and nothing is stored; a free one is
// stored for the core's next start.
TEST_F(SettingsScreenTest, PortsAreCheckedBeforeTheyAreStored) {
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  const int taken = holder.serverPort();
  int free_port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    free_port = probe.serverPort();
  }
  auto screen = open();
  auto* mixed = field<QSpinBox>(*screen, "mixed_port");
  auto* http = field<QSpinBox>(*screen, "http_port");
  auto* notice = field<QLabel>(*screen, "ports_notice");

  type_port(mixed, taken);
  click(field<QPushButton>(*screen, "apply_ports"));
  EXPECT_TRUE(notice->text().contains(QString::number(taken))) << notice->text().toStdString();
  EXPECT_EQ(store->get_int(QStringLiteral("mixed-port"), 0), 0);

  type_port(mixed, http->value());
  click(field<QPushButton>(*screen, "apply_ports"));
  EXPECT_TRUE(notice->text().contains(QString::number(http->value()))) << "the same port twice";
  EXPECT_EQ(store->get_int(QStringLiteral("mixed-port"), 0), 0);

  type_port(mixed, free_port);
  click(field<QPushButton>(*screen, "apply_ports"));
  EXPECT_EQ(store->get_int(QStringLiteral("mixed-port"), 0), free_port) << notice->text().toStdString();
}

// Each choice applies at once and is stored; the language rebuilds the
// screen's texts and the theme restyles the application.
TEST_F(SettingsScreenTest, ChoicesApplyAtOnceAndPersist) {
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  auto screen = open();
  EXPECT_EQ(screen->windowTitle(), QStringLiteral("设置"));
  EXPECT_FALSE(field<QCheckBox>(*screen, "allow_lan")->isChecked()) << "LAN sharing is off by default";
  EXPECT_TRUE(field<QCheckBox>(*screen, "reconnect_at_start")->isChecked()) << "reconnecting is on by default";
  auto* interval = field<QComboBox>(*screen, "update_interval");
  EXPECT_EQ(interval->currentData().toInt(), 12);
  EXPECT_EQ(field<QLabel>(*screen, "last_update")->text(), QStringLiteral("从未更新"));

  QTest::keyClick(interval, Qt::Key_Down);
  EXPECT_EQ(store->get_int(SettingsScreen::update_interval_key(), 0), 24);
  click(field<QCheckBox>(*screen, "allow_lan"));
  EXPECT_TRUE(store->get_bool(SettingsScreen::allow_lan_key(), false));
  click(field<QCheckBox>(*screen, "reconnect_at_start"));
  EXPECT_FALSE(store->get_bool(QStringLiteral("reconnect_at_start"), true));
  QTest::keyClick(field<QComboBox>(*screen, "log_level"), Qt::Key_Down);
  EXPECT_EQ(store->get_text(SettingsScreen::log_level_key(), QString()), QStringLiteral("warning"));

  QTest::keyClick(field<QComboBox>(*screen, "theme"), Qt::Key_Down);
  EXPECT_EQ(theme->choice(), ThemeChoice::dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), ThemeController::palette_for(Theme::dark).color(QPalette::Window));
  QTest::keyClick(field<QComboBox>(*screen, "theme"), Qt::Key_Down);
  EXPECT_EQ(theme->choice(), ThemeChoice::desktop);
  EXPECT_EQ(store->get_text(QStringLiteral("theme_choice"), QString()), QStringLiteral("desktop"));

  QTest::keyClick(field<QComboBox>(*screen, "language"), Qt::Key_Down);
  EXPECT_EQ(store->get_text(QStringLiteral("lan"), QString()), QStringLiteral("en_US"));
  EXPECT_EQ(locale_key(current_locale()), QStringLiteral("en_US"));
  EXPECT_EQ(screen->windowTitle(), QStringLiteral("Settings"));
  EXPECT_EQ(field<QLabel>(*screen, "last_update")->text(), QStringLiteral("Never"));
  EXPECT_EQ(field<QComboBox>(*screen, "language")->currentData().toString(), QStringLiteral("en_US"));

  // What was stored is what a new screen shows.
  screen.reset();
  auto again = open();
  EXPECT_EQ(field<QComboBox>(*again, "update_interval")->currentData().toInt(), 24);
  EXPECT_TRUE(field<QCheckBox>(*again, "allow_lan")->isChecked());
  EXPECT_FALSE(field<QCheckBox>(*again, "reconnect_at_start")->isChecked());
  EXPECT_EQ(field<QComboBox>(*again, "log_level")->currentText(), QStringLiteral("warning"));
  EXPECT_EQ(field<QComboBox>(*again, "theme")->currentIndex(), 2);
}

}  // namespace
}  // namespace tavro

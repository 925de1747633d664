#include "base/preferences_store.hpp"
#include "core/controller_client.hpp"
#include "core/core_service.hpp"
#include "core/tun_switch.hpp"
#include "screens/settings_screen.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "widgets/toggle_switch.hpp"

#include "core_fixture.hpp"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "qt_print.hpp"
#include "tests/support/window_waits.hpp"

namespace tavro {
namespace {

// The bound is only how long a failure takes to report; a pass waits for the event.
bool settle_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }

bool accepts(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  return socket.waitForConnected(2000);
}

// A port chosen in the settings moves the running core's listener, the system
// proxy that points at it, and outlives the next profile; the log level
// reaches the core too.
TEST(SettingsWithCore, PortsAndLogLevelReachTheRunningCore) {
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core && core->general());
  QCoro::waitFor(core->set_system_proxy());
  ASSERT_TRUE(core->system_proxy_on());
  const quint16 moved = free_port();

  SettingsScreen screen(SettingsScreen::Environment{PreferencesStore::instance(), core.get(), nullptr, nullptr, {}});
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, window_event_patience_ms));
  auto* mixed = screen.findChild<QSpinBox*>(QStringLiteral("mixed_port"));
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->value(), *core->general()->mixed_port) << "the port the core uses";
  mixed->setFocus();
  QTest::keyClick(mixed, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(mixed, QString::number(moved));
  auto* apply = screen.findChild<QPushButton*>(QStringLiteral("apply_ports"));
  QTest::mouseClick(apply, Qt::LeftButton);
  ASSERT_TRUE(settle_until([&] { return core->general()->mixed_port == moved; }))
      << screen.findChild<QLabel*>(QStringLiteral("ports_notice"))->text().toStdString();
  EXPECT_TRUE(accepts(moved));
  ASSERT_TRUE(settle_until([&] { return fixture.proxy->ports.value(SystemProxy::Kind::http) == moved; }));
  EXPECT_EQ(fixture.proxy->ports.value(SystemProxy::Kind::https), moved);
  EXPECT_EQ(PreferencesStore::instance().get_int(QStringLiteral("mixed-port"), 0), moved);

  // A profile whose ports are 0 gets the chosen one back.
  const QString profile = fixture.data.path() + QStringLiteral("/clash/zero.yaml");
  write_file(profile, "mixed-port: 0\nmode: rule\nproxies: []\nrules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
  EXPECT_EQ(core->general()->mixed_port, moved);

  auto* level = screen.findChild<QComboBox*>(QStringLiteral("log_level"));
  ASSERT_NE(level, nullptr);
  level->setCurrentIndex(0);
  QTest::keyClick(level, Qt::Key_Down);
  EXPECT_EQ(core->general()->log_level, QStringLiteral("info"));
  QTest::keyClick(level, Qt::Key_Down);
  EXPECT_EQ(core->general()->log_level, QStringLiteral("warning"));
}

// A helper that cannot start (pkexec's 126: the password was refused) gives
// a toast that says so; the switch goes back off, the failure is not
// remembered as the choice, and the proxy port keeps working.
TEST(SettingsWithCore, ATunModeThatCannotStartToastsAndGoesBackOff) {
  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  QTemporaryDir scripts;
  const QString helper = scripts.filePath(QStringLiteral("refused-helper"));
  write_file(helper, "#!/bin/sh\nexit 126\n");
  QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("TAVRO_TUN_HELPER", helper.toUtf8());
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core && core->general());
  QSignalSpy toasts(core.get(), &CoreService::toast_requested);

  SettingsScreen screen(SettingsScreen::Environment{PreferencesStore::instance(), core.get(), nullptr, nullptr, {}});
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, window_event_patience_ms));
  auto* toggle = screen.findChild<ToggleSwitch*>(QStringLiteral("tun_mode"));
  auto* status = screen.findChild<QLabel*>(QStringLiteral("tun_mode_status"));
  ASSERT_TRUE(toggle && status);
  EXPECT_FALSE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(status->text(), QStringLiteral("Turning on…"));
  ASSERT_TRUE(settle_until([&] { return !toasts.isEmpty(); }));
  EXPECT_EQ(toasts.front().front().toString(),
            QStringLiteral("TUN mode could not be turned on: the TUN helper was not authorised"));
  EXPECT_TRUE(settle_until([&] { return toggle->isEnabled(); }));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(core->tun_mode());
  EXPECT_FALSE(PreferencesStore::instance().get_bool(TunSwitch::preference_key(), true));
  EXPECT_TRUE(accepts(static_cast<quint16>(*core->general()->mixed_port)));
  set_current_locale(QLocale::system());
}

// A dashboard gets the controller's address and this run's secret from the
// clipboard; the secret is never written to the log.
TEST(SettingsWithCore, CopiesTheControllerAddressAndSecret) {
  CoreFixture fixture;
  LogCapture log;
  auto core = fixture.start_service();
  ASSERT_TRUE(core);
  const QByteArray secret = ControllerClient::instance().secret();
  ASSERT_FALSE(secret.isEmpty());
  SettingsScreen screen(SettingsScreen::Environment{PreferencesStore::instance(), core.get(), nullptr, nullptr, {}});
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen, window_event_patience_ms));
  auto* copy = screen.findChild<QPushButton*>(QStringLiteral("copy_controller"));
  ASSERT_TRUE(copy && copy->isEnabled());
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            ControllerClient::instance().base_url().toString() + u'\n' + QString::fromLatin1(secret));
  EXPECT_TRUE(ControllerClient::instance().base_url().toString().startsWith(QStringLiteral("http://127.0.0.1:")));
  EXPECT_FALSE(log.contains(QString::fromLatin1(secret)));
}

}  // namespace
}  // namespace tavro

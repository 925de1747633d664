#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "core/home_tab.hpp"
#include "core/status_text.hpp"
#include "core/traffic_sparkline.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/tun_switch.hpp"
#include "screens/settings_screen.hpp"
#include "shell/theme_controller.hpp"
#include "tests/support/manual_scheduler.hpp"
#include "tray/tray_menu.hpp"
#include "widgets/toggle_switch.hpp"

#include "core_fixture.hpp"
#include "tests/support/window_waits.hpp"

#include <QClipboard>
#include <QCoroTask>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

QAction* item_named(QMenu& menu, const QString& name) {
  for (QAction* action : menu.actions()) {
    if (action->objectName() == name || (action->menu() && action->menu()->objectName() == name)) return action;
  }
  return nullptr;
}

QStringList item_names(QMenu& menu) {
  QStringList names;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) continue;
    names << (action->menu() ? action->menu()->objectName() : action->objectName());
  }
  return names;
}

// Opens `menu` as the tray does and clicks the item with the pointer. The
// pointer is parked away first: a menu ignores a release where it popped up.
void click_item(QMenu& menu, const QString& name) {
  if (!menu.isVisible()) {
    QCursor::setPos(0, 0);
    menu.popup(QPoint(300, 200));
    ASSERT_TRUE(wait_until_exposed(menu));
  }
  QAction* action = item_named(menu, name);
  ASSERT_NE(action, nullptr) << name.toStdString();
  const QRect place = menu.actionGeometry(action);
  ASSERT_FALSE(place.isEmpty()) << name.toStdString();
  QTest::mouseClick(&menu, Qt::LeftButton, {}, place.center());
}

// Opens a group's submenu from the open tray menu with the arrow keys.
QMenu* open_group(QMenu& menu, const QString& group) {
  if (!menu.isVisible()) {
    QCursor::setPos(0, 0);
    menu.popup(QPoint(300, 200));
    if (!wait_until_exposed(menu)) return nullptr;
  }
  QAction* item = item_named(menu, QStringLiteral("group:") + group);
  if (!item || !item->menu()) return nullptr;
  menu.setActiveAction(item);
  QTest::keyClick(&menu, Qt::Key_Right);
  QMenu* submenu = item->menu();
  return settle_until([&] { return submenu->isVisible(); }) ? submenu : nullptr;
}

// Clicks a node in a group's submenu.
void click_node(QMenu& menu, const QString& group, const QString& node) {
  QMenu* submenu = open_group(menu, group);
  ASSERT_NE(submenu, nullptr) << "the submenu opens";
  click_item(*submenu, QStringLiteral("node:") + node);
}

QByteArray profile_with(int stream_nodes, const QByteArray& first = "香港 01", const QByteArray& second = "日本 02",
                        const QByteArray& extra = {}) {
  QByteArray text = "mode: rule\n" + extra + "proxies:\n";
  QByteArray names;
  for (int i = 1; i <= stream_nodes; ++i) {
    const QByteArray name = "s" + QByteArray::number(i);
    text += "  - {name: " + name + ", type: socks5, server: 127.0.0.1, port: 9}\n";
    names += (i > 1 ? ", " : "") + name;
  }
  text += "  - {name: " + first + ", type: socks5, server: 127.0.0.1, port: 9}\n"
          "  - {name: " + second + ", type: socks5, server: 127.0.0.1, port: 9}\n"
          "proxy-groups:\n"
          "  - {name: GLOBAL, type: select, proxies: [" + first + ", DIRECT]}\n"
          "  - {name: Stream, type: select, proxies: [" + names + "]}\n"
          "  - {name: Select, type: select, proxies: [" + first + ", " + second + ", DIRECT]}\n"
          "rules:\n  - MATCH,Select\n";
  return text;
}

class TrayMenuTest : public ::testing::Test {
protected:
  void start(int stream_nodes, const QByteArray& extra = {}) {
    core = fixture.start_service();
    ASSERT_TRUE(core && core->general());
    const QString profile = fixture.data.path() + QStringLiteral("/clash/tray.yaml");
    write_file(profile, profile_with(stream_nodes, "香港 01", "日本 02", extra));
    ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
    core->refresh();
    core->update_selected_node();
    home = std::make_unique<HomeTab>(core.get());
    home->resize(800, 500);
    home->show();
    exit_item = menu.addAction(QStringLiteral("退出"));
    tray = std::make_unique<TrayMenu>(menu, exit_item, &icon,
                                      TrayMenu::Actions{{}, [this] { home->open_node_selection(); }, {}});
    tray->set_core(core.get());
  }
  void TearDown() override {
    menu.hide();
    set_current_locale(QLocale::system());
  }

  CoreFixture fixture;
  std::unique_ptr<CoreService> core;
  std::unique_ptr<HomeTab> home;
  QMenu menu;
  QSystemTrayIcon icon;  // never shown: the test reads what it would show
  QAction* exit_item = nullptr;
  std::unique_ptr<TrayMenu> tray;
};

// What the tray menu changes shows in the window, and what the window
// changes shows in the menu.
TEST_F(TrayMenuTest, TrayAndWindowFollowEachOther) {
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  start(2);
  EXPECT_EQ(item_names(menu), (QStringList{"connect", "tun_mode", "mode_rule", "mode_global", "mode_direct", "group:Stream",
                                           "group:Select", "test_delay", "show_window", "settings",
                                           "copy_proxy_command", ""}))
      << "the last is the exit item";
  EXPECT_EQ(home->status_line()->text(), QStringLiteral("未连接"));
  const QImage off_image = icon.icon().pixmap(22).toImage();

  // Tray to window.
  click_item(menu, QStringLiteral("connect"));
  ASSERT_TRUE(settle_until([&] { return core->system_proxy_on(); }));
  EXPECT_EQ(home->status_line()->text(), QStringLiteral("已连接 · 香港 01"));
  EXPECT_TRUE(settle_until([&] { return icon.icon().pixmap(22).toImage() != off_image; }))
      << "the icon shows the connected state";
  EXPECT_TRUE(icon.toolTip().contains(QStringLiteral("香港 01 · 规则"))) << icon.toolTip().toStdString();

  click_node(menu, QStringLiteral("Select"), QStringLiteral("日本 02"));
  ASSERT_TRUE(settle_until([&] { return home->node_row()->text() == QStringLiteral("日本 02"); }));
  EXPECT_EQ(home->status_line()->text(), QStringLiteral("已连接 · 日本 02"));

  click_item(menu, QStringLiteral("mode_direct"));
  ASSERT_TRUE(settle_until([&] { return core->general()->mode == QStringLiteral("direct"); }));
  EXPECT_FALSE(home->mode_switch()->isChecked());
  EXPECT_EQ(home->mode_label()->text(), QStringLiteral("规则模式"));

  // Window to tray.
  QTest::mouseClick(home->mode_switch(), Qt::LeftButton);
  ASSERT_TRUE(settle_until([&] {
    QAction* global = item_named(menu, QStringLiteral("mode_global"));
    return global && global->isChecked();
  }));
  EXPECT_FALSE(item_named(menu, QStringLiteral("mode_direct"))->isChecked());
  EXPECT_EQ(item_names(menu).mid(5, 1), QStringList{"group:GLOBAL"}) << "global mode lists the global group";

  // A new language reaches both at once (global mode: the global group's node).
  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  QCoro::waitFor(PreferencesStore::instance().set(QStringLiteral("lan"), QStringLiteral("en_US")));
  EXPECT_EQ(home->status_line()->text(), QStringLiteral("Connected · DIRECT"));
  ASSERT_TRUE(settle_until([&] { return item_named(menu, QStringLiteral("connect"))->text() == u"Disconnect"; }));
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  QCoro::waitFor(PreferencesStore::instance().set(QStringLiteral("lan"), QStringLiteral("zh_CN")));

  QTest::mouseClick(home->power_button(), Qt::LeftButton);
  ASSERT_TRUE(settle_until([&] { return !core->system_proxy_on(); }));
  ASSERT_TRUE(settle_until([&] { return !item_named(menu, QStringLiteral("connect"))->isChecked(); }));
  EXPECT_EQ(item_named(menu, QStringLiteral("connect"))->text(), QStringLiteral("连接"));
  EXPECT_EQ(home->status_line()->text(), QStringLiteral("未连接"));
}

// A group longer than a menu should be shows its first nodes, then an item
// that opens the full node selection in the window; each node carries its
// latency and the current one is checked.
TEST_F(TrayMenuTest, LongGroupsEndInTheNodeSelection) {
  start(TrayMenu::max_nodes + 5);
  QAction* stream = item_named(menu, QStringLiteral("group:Stream"));
  ASSERT_TRUE(stream && stream->menu());
  QStringList nodes = item_names(*stream->menu());
  ASSERT_EQ(nodes.size(), TrayMenu::max_nodes + 1);
  EXPECT_EQ(nodes.front(), QStringLiteral("node:s1"));
  EXPECT_EQ(nodes[TrayMenu::max_nodes - 1], QStringLiteral("node:s30"));
  EXPECT_EQ(nodes.back(), QStringLiteral("more"));
  EXPECT_TRUE(item_named(*stream->menu(), QStringLiteral("node:s1"))->isChecked());

  click_item(menu, QStringLiteral("test_delay"));  // the home tab's group: Select
  ASSERT_TRUE(settle_until([&] { return core->delays().size() == 3; }));
  ASSERT_TRUE(settle_until([&] {
    QAction* proxy = item_named(menu, QStringLiteral("group:Select"));
    QAction* node = proxy ? item_named(*proxy->menu(), QStringLiteral("node:香港 01")) : nullptr;
    return node && node->text().endsWith(QStringLiteral("\t") + latency_label(core->delays(), QStringLiteral("香港 01")));
  }));
  EXPECT_FALSE(latency_label(core->delays(), QStringLiteral("香港 01")).isEmpty());

  QMenu* submenu = open_group(menu, QStringLiteral("Stream"));
  ASSERT_NE(submenu, nullptr);
  click_item(*submenu, QStringLiteral("more"));
  ASSERT_TRUE(settle_until([&] { return home->node_selection() && home->node_selection()->isVisible(); }));
}

// The terminal command names the core's mixed port for every scheme; signed
// out, only the window and the exit are left.
TEST_F(TrayMenuTest, CopiesTheTerminalCommandAndShrinksWhenSignedOut) {
  start(1);
  const qint64 port = *core->general()->mixed_port;
  click_item(menu, QStringLiteral("copy_proxy_command"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("export https_proxy=http://127.0.0.1:%1 http_proxy=http://127.0.0.1:%1 "
                           "all_proxy=socks5://127.0.0.1:%1")
                .arg(port));
  EXPECT_TRUE(tray->tool_tip().contains(QStringLiteral("香港 01"))) << tray->tool_tip().toStdString();
  EXPECT_TRUE(tray->tool_tip().contains(QStringLiteral("↑ 0.0 KiB/s"))) << tray->tool_tip().toStdString();

  core.reset();
  ASSERT_TRUE(settle_until([&] { return item_names(menu).size() == 2; })) << item_names(menu).join(u',').toStdString();
  EXPECT_EQ(item_names(menu), (QStringList{"show_window", ""}));
  EXPECT_EQ(tray->tool_tip(), QStringLiteral("Tavro Pro"));
}

// TUN mode from the tray and from the settings, with the real helper: a
// device without routes, so the machine's own traffic stays as it is. Both
// show the engine's state; the exit's close removes the device and the next
// start puts the remembered choice back.
TEST_F(TrayMenuTest, TunModeFollowsTheEngineFromTheTrayAndTheSettings) {
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  qputenv("TAVRO_TUN_HELPER", (binary_dir() + QStringLiteral("/bin/tavro-tun-helper")).toUtf8());
  QCoro::waitFor(PreferencesStore::instance().set(TunSwitch::preference_key(), false));
  const QByteArray tun = "tun:\n  device: tavroapp0\n  inet4-address: 198.18.77.1/30\n  mtu: 1500\n";
  start(1, tun);
  const auto device_exists = [](const QString& name = QStringLiteral("tavroapp0")) {
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"), name});
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
  };
  ASSERT_FALSE(device_exists()) << "left by another run";
  const auto tray_item = [&] { return item_named(menu, QStringLiteral("tun_mode")); };
  ASSERT_NE(tray_item(), nullptr);
  EXPECT_EQ(tray_item()->text(), QStringLiteral("TUN 模式"));
  EXPECT_FALSE(tray_item()->isChecked());

  QCoro::waitFor(core->set_system_proxy());
  ASSERT_TRUE(core->system_proxy_on());

  click_item(menu, QStringLiteral("tun_mode"));
  ASSERT_TRUE(settle_until([&] { return core->tun_mode(); }));
  EXPECT_TRUE(device_exists());
  EXPECT_TRUE(settle_until([&] { return tray_item() && tray_item()->isChecked() && tray_item()->isEnabled(); }));
  EXPECT_TRUE(PreferencesStore::instance().get_bool(TunSwitch::preference_key(), false));
  EXPECT_TRUE(core->system_proxy_on()) << "the system proxy stays on beside it";

  // The settings page shows the same switch, and turns it off.
  SettingsScreen screen(SettingsScreen::Environment{PreferencesStore::instance(), core.get(), nullptr, nullptr, {}});
  screen.show();
  ASSERT_TRUE(wait_until_exposed(screen));
  auto* toggle = screen.findChild<ToggleSwitch*>(QStringLiteral("tun_mode"));
  auto* status = screen.findChild<QLabel*>(QStringLiteral("tun_mode_status"));
  ASSERT_TRUE(toggle && status);
  EXPECT_TRUE(toggle->isChecked());
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(toggle->isEnabled()) << "busy until the engine answers";
  EXPECT_EQ(status->text(), QStringLiteral("正在关闭…"));
  ASSERT_TRUE(settle_until([&] { return !core->tun_mode() && toggle->isEnabled(); }));
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(device_exists());
  EXPECT_TRUE(settle_until([&] { return tray_item() && !tray_item()->isChecked(); }));
  EXPECT_FALSE(PreferencesStore::instance().get_bool(TunSwitch::preference_key(), true));

  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(status->text(), QStringLiteral("正在开启…"));
  ASSERT_TRUE(settle_until([&] { return core->tun_mode() && toggle->isEnabled(); }));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(settle_until([&] { return tray_item() && tray_item()->isChecked(); }));

  // Quitting closes the service: the device goes, the choice stays.
  ASSERT_TRUE(QCoro::waitFor(core->close()));
  EXPECT_FALSE(device_exists());
  EXPECT_FALSE(core->tun_mode());
  EXPECT_TRUE(PreferencesStore::instance().get_bool(TunSwitch::preference_key(), false));
  screen.close();
  tray->set_core(nullptr);
  core.reset();

  // The next start turns it on again once the engine is up, with the
  // device of the profile in force then (the built-in one's: tavro0).
  ASSERT_FALSE(device_exists(QStringLiteral("tavro0"))) << "left by another run";
  core = fixture.start_service();
  ASSERT_TRUE(core);
  EXPECT_TRUE(settle_until([&] { return core->tun_mode(); }));
  EXPECT_TRUE(device_exists(QStringLiteral("tavro0")));
  ASSERT_TRUE(QCoro::waitFor(core->close()));
  EXPECT_FALSE(device_exists(QStringLiteral("tavro0")));
  QCoro::waitFor(PreferencesStore::instance().set(TunSwitch::preference_key(), false));
}

// The tray menu with a group's submenu open and the home tab's status, in
// both languages and both themes, written beside the other screens' pictures
// for a look by eye.
TEST_F(TrayMenuTest, ScreenshotsInBothThemes) {
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  start(3);
  const QString dir = binary_dir() + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(dir));
  QCoro::waitFor(core->set_system_proxy());
  // Node names as a provider writing in each language would give them.
  struct Language {
    QLocale locale;
    QString lan;
    QByteArray first_node;
    QByteArray second_node;
  };
  const Language languages[] = {
      {QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("zh_CN"), "香港 01", "日本 02"},
      {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("en_US"), "Hong Kong 01", "Japan 02"}};
  for (const auto& [locale, lan, first_node, second_node] : languages) {
    const QString profile = fixture.data.path() + QStringLiteral("/clash/tray-") + lan + QStringLiteral(".yaml");
    write_file(profile, profile_with(3, first_node, second_node));
    ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
    core->refresh();
    core->update_selected_node();
    QCoro::waitFor(core->test_group_delays({QString::fromUtf8(first_node), QString::fromUtf8(second_node)}));
    QLocale::setDefault(locale);
    set_current_locale(locale);
    QCoro::waitFor(PreferencesStore::instance().set(QStringLiteral("lan"), lan));
    const QString language = lan == u"en_US" ? QStringLiteral("-en") : QStringLiteral("-zh");
    for (const Theme theme : {Theme::light, Theme::dark}) {
      ThemeController::install(theme);
      const QString suffix = language + (theme == Theme::light ? QStringLiteral("-light") : QStringLiteral("-dark"));
      // The exit item is the program's, not the tray's: named here as the program names it.
      exit_item->setText(lookup(QStringLiteral("退出")));
      tray->rebuild();
      // A screen takes its colours when it is built.
      home = std::make_unique<HomeTab>(core.get());
      home->resize(560, 420);
      home->show();
      QMenu* submenu = open_group(menu, QStringLiteral("Select"));
      ASSERT_NE(submenu, nullptr);
      // The menu and its submenu side by side, as the desktop shows them.
      const QRect both = menu.geometry().united(submenu->geometry());
      QPixmap shot(both.size());
      shot.fill(Qt::transparent);
      menu.render(&shot, menu.geometry().topLeft() - both.topLeft());
      submenu->render(&shot, submenu->geometry().topLeft() - both.topLeft());
      ASSERT_TRUE(shot.save(dir + QStringLiteral("/screens-tray-menu") + suffix + QStringLiteral(".png")));
      submenu->hide();
      menu.hide();
      ASSERT_TRUE(home->grab().save(dir + QStringLiteral("/screens-home-status") + suffix + QStringLiteral(".png")));
    }
  }
  ThemeController::install(Theme::light);
  QLocale::setDefault(QLocale::system());
  QCoro::waitFor(PreferencesStore::instance().set(QStringLiteral("lan"), QStringLiteral("zh_CN")));
}

// The home tab's chart takes one sample per traffic tick of the core and keeps
// the last minute of them.
TEST(HomeStatus, TrafficChartKeepsTheLastMinute) {
  CoreFixture fixture;
  ManualScheduler clock;
  fixture.clock = &clock;
  auto options = fixture.options();
  options.traffic_interval = std::chrono::milliseconds(1000);
  QString error;
  auto core = CoreService::construct(std::move(options), &error);
  ASSERT_TRUE(core) << error.toStdString();
  ASSERT_EQ(QCoro::waitFor(core->start()), QString());
  HomeTab home(core.get());
  ASSERT_TRUE(settle_until([&] { return core->traffic_refresh_running(); }));
  const auto before = home.sparkline()->samples().size();
  clock.advance(std::chrono::seconds(3));
  EXPECT_EQ(home.sparkline()->samples().size(), before + 3) << "one sample per tick while the rates stay 0";
  EXPECT_EQ(home.rates()->text(), QStringLiteral("↑ 0.0 KiB/s    ↓ 0.0 KiB/s"));

  TrafficSparkline chart;
  for (int i = 1; i <= TrafficSparkline::max_samples + 5; ++i) chart.add_sample(i, 2.0 * i);
  ASSERT_EQ(chart.samples().size(), TrafficSparkline::max_samples);
  EXPECT_EQ(chart.samples().front(), QPointF(6, 12)) << "the oldest five are gone";
  EXPECT_EQ(chart.samples().back(), QPointF(65, 130));
}

TEST(StatusText, RatesGrowIntoTheNextUnit) {
  struct Case {
    double kib;
    const char* text;
  };
  const Case cases[] = {{0, "0.0 KiB/s"},        {-3, "0.0 KiB/s"},          {12.34, "12.3 KiB/s"},
                        {1023.9, "1023.9 KiB/s"}, {1024, "1.0 MiB/s"},       {3.5 * 1024, "3.5 MiB/s"},
                        {1024.0 * 1024, "1.0 GiB/s"}, {5000.0 * 1024 * 1024, "5000.0 GiB/s"}};
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.kib), QString::fromLatin1(c.text)) << c.kib;
}

}  // namespace
}  // namespace tavro

#include "core/core_service.hpp"
#include "core/home_tab.hpp"
#include "core/node_chip.hpp"
#include "core/node_selection_screen.hpp"

#include "base/app_info.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "shell/theme_controller.hpp"
#include "shell/update_check.hpp"
#include "widgets/toast.hpp"
#include "widgets/toggle_switch.hpp"

#include "core_fixture.hpp"
#include "log_capture.hpp"
#include "test_http_server.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QCoroTask>
#include <QCoroTimer>
#include <QMouseEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

TEST(NodeChip, LatencyColourAndText) {
  struct Case {
    int delay;
    QColor colour;
    const char* text;
  };
  const Case cases[] = {
      {-1, NodeChip::latency_colour(-5), "-1ms"}, {0, QColor(0x9E, 0x9E, 0x9E), ""},
      {80, QColor(0x43, 0xA0, 0x47), "80ms"},     {101, QColor(0x4F, 0xC3, 0xF7), "101ms"},
      {1000, QColor(0x1E, 0x88, 0xE5), "1000ms"}, {1200, QColor(0xFB, 0x8C, 0x00), "1200ms"},
      // Each band's edges.
      {1, QColor(0x43, 0xA0, 0x47), "1ms"},       {100, QColor(0x43, 0xA0, 0x47), "100ms"},
      {500, QColor(0x4F, 0xC3, 0xF7), "500ms"},   {501, QColor(0x1E, 0x88, 0xE5), "501ms"},
      {1001, QColor(0xFB, 0x8C, 0x00), "1001ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeChip::latency_colour(c.delay), c.colour) << c.delay;
    EXPECT_EQ(NodeChip::latency_text(c.delay), QString::fromLatin1(c.text)) << c.delay;
  }
  EXPECT_EQ(NodeChip::latency_colour(-1), QColor(0xE5, 0x39, 0x35));
}

TEST(CoreScreens, ShowTheirOffStateBeforeTheCoreIsRead) {
  CoreFixture fixture;
  fixture.library = binary_dir() + QStringLiteral("/lib/libpartial_clash.so");
  QString error;
  auto core = CoreService::construct(fixture.options(), &error);
  ASSERT_TRUE(core) << error.toStdString();

  HomeTab home(core.get());
  EXPECT_FALSE(home.mode_switch()->isChecked());
  EXPECT_EQ(home.mode_label()->text(), QStringLiteral("规则模式"));
  EXPECT_EQ(home.node_row()->text(), QStringLiteral("选择节点"));
  // The power button does nothing without settings read from the core.
  home.power_button()->click();
  EXPECT_FALSE(core->system_proxy_on());

  core->set_selected_node(QStringLiteral("节点一"));
  EXPECT_EQ(home.node_row()->text(), QStringLiteral("节点一"));

  home.node_row()->click();
  ASSERT_NE(home.node_selection(), nullptr);
  const auto* title = home.node_selection()->findChild<QLabel*>(QStringLiteral("empty_title"));
  ASSERT_NE(title, nullptr);
  EXPECT_FALSE(title->text().isEmpty());
}

// The power button's log line reports what happened, so it comes once the
// system proxy has been set or cleared, and says so when the system refused.
TEST(CoreScreens, PowerButtonLogsTheOutcomeOnceItIsKnown) {
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core && core->general());
  HomeTab home(core.get());
  home.show();
  testing::LogCapture log;
  const auto press_and_read = [&](const QString& prefix) -> QString {
    const qsizetype before = log.starting_with(prefix).size();
    QTest::mouseClick(home.power_button(), Qt::LeftButton);
    for (int i = 0; i < 500 && log.starting_with(prefix).size() == before; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const QStringList lines = log.starting_with(prefix);
    return lines.size() == before + 1 ? lines.back().section(QLatin1Char(' '), 1) : QStringLiteral("<none>");
  };
  const auto settle = [&] {
    // The tab rebuilds from the recorded state before the next press.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };

  fixture.proxy->failing = {SystemProxy::Kind::https};
  EXPECT_EQ(press_and_read(QStringLiteral("set proxy")), QStringLiteral("set proxy failed"));
  EXPECT_FALSE(core->system_proxy_on());

  fixture.proxy->failing.clear();
  settle();
  EXPECT_EQ(press_and_read(QStringLiteral("set proxy")), QStringLiteral("set proxy ok"));
  EXPECT_TRUE(core->system_proxy_on());

  fixture.proxy->clean_error = QStringLiteral("dconf is not answering");
  settle();
  EXPECT_EQ(press_and_read(QStringLiteral("clear proxy")), QStringLiteral("clear proxy failed"));
  EXPECT_TRUE(core->system_proxy_on());

  fixture.proxy->clean_error.clear();
  settle();
  EXPECT_EQ(press_and_read(QStringLiteral("clear proxy")), QStringLiteral("clear proxy ok"));
  EXPECT_FALSE(core->system_proxy_on());
  EXPECT_TRUE(fixture.proxy->ports.isEmpty());
}

// The toast after a tap on a node names that node in every locale, also in
// one the table has no texts for.
TEST(CoreScreens, NodeChangeToastNamesTheNode) {
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core);
  const QString profile = fixture.data.path() + QStringLiteral("/clash/nodes.yaml");
  write_file(profile, "mode: rule\nproxies:\n  - {name: 香港 01, type: socks5, server: 127.0.0.1, port: 9}\n"
                      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [香港 01, DIRECT]}\nrules:\n  - MATCH,Proxy\n");
  ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
  core->refresh();
  const struct {
    QLocale locale;
    const char* node;
    const char* toast;
  } cases[] = {
      {QLocale(QLocale::Chinese, QLocale::China), "香港 01", "香港 01 设置成功"},
      {QLocale(QLocale::English, QLocale::UnitedStates), "DIRECT", "switch to DIRECT success."},
      {QLocale(QLocale::French, QLocale::France), "香港 01", "switch to 香港 01 success."},
      {QLocale::c(), "DIRECT", "switch to DIRECT success."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    set_current_locale(c.locale);
    NodeSelectionScreen screen(core.get());
    screen.resize(800, 600);
    screen.show();
    NodeChip* chip = nullptr;
    for (NodeChip* candidate : screen.findChildren<NodeChip*>()) {
      if (candidate->name() == QString::fromUtf8(c.node)) chip = candidate;
    }
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, 10));
    Toast* toast = nullptr;
    for (int i = 0; i < 500 && !toast; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      toast = screen.findChild<Toast*>();
    }
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QString::fromUtf8(c.toast));
  }

  // A node the core no longer has: the failure names it too.
  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  NodeSelectionScreen screen(core.get());
  screen.resize(800, 600);
  screen.show();
  NodeChip* gone = nullptr;
  for (NodeChip* candidate : screen.findChildren<NodeChip*>()) {
    if (candidate->name() == QString::fromUtf8("香港 01")) gone = candidate;
  }
  ASSERT_NE(gone, nullptr);
  const QString other = fixture.data.path() + QStringLiteral("/clash/other.yaml");
  write_file(other, "mode: rule\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [DIRECT]}\nrules:\n  - MATCH,Proxy\n");
  const QPointer<NodeChip> still_shown(gone);
  ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(other)).value);
  ASSERT_TRUE(still_shown) << "the screen shows the chips it was built with";
  QTest::mouseClick(gone, Qt::LeftButton, {}, QPoint(10, 10));
  Toast* toast = nullptr;
  for (int i = 0; i < 500 && !toast; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    toast = screen.findChild<Toast*>();
  }
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->text(), QString::fromUtf8("Could not switch to 香港 01"));
  set_current_locale(QLocale::system());
}

TEST(CoreScreens, EachHomeTabStartRunsTheUpdateCheck) {
  TestHttpServer versions([](const TestHttpServer::Request&) {
    return TestHttpServer::ok(R"({"linux":{"9.0.0":"http://127.0.0.1:9/get"},"macos":{"9.0.0":"http://127.0.0.1:9/get"},)"
                              R"("windows":{"9.0.0":"http://127.0.0.1:9/get"}})",
                              "application/json");
  });
  const QString host = versions.url(QString()).toString(QUrl::RemovePath);
  auto& check = ServiceRegistry::instance().add(std::make_unique<UpdateCheck>(
      UpdateCheck::endpoints_for({host, host, host}, QStringLiteral("tok"), AppInfo::platform_name()),
      QStringLiteral("1.0.0")));
  QList<QWidget*> dialogs;
  QObject::connect(&check, &UpdateCheck::dialog_shown, &check, [&dialogs](QWidget* d) { dialogs << d; });

  for (int start = 1; start <= 2; ++start) {
    HomeTab home(nullptr);
    home.show();
    for (int i = 0; i < 200 && dialogs.size() < start; ++i) QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(10)));
    ASSERT_EQ(dialogs.size(), start) << "start " << start;
    EXPECT_EQ(dialogs.back()->parentWidget(), &home);
    dialogs.back()->close();
  }
  EXPECT_EQ(versions.requests().size(), 1) << "the first answer is kept";
  ServiceRegistry::instance().remove<UpdateCheck>();
}

TEST(CoreScreens, NodeSelectionListsGroupsAndSelectsANode) {
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core);
  const QString profile = fixture.data.path() + QStringLiteral("/clash/nodes.yaml");
  write_file(profile, "mode: rule\nproxies:\n  - {name: n1, type: socks5, server: 127.0.0.1, port: 9}\n"
                      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n1, DIRECT]}\nrules:\n  - MATCH,Proxy\n");
  ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
  core->refresh();

  NodeSelectionScreen screen(core.get());
  screen.resize(800, 600);
  auto chips = screen.findChildren<NodeChip*>();
  ASSERT_EQ(chips.size(), 2);
  NodeChip* direct = chips[0]->name() == QStringLiteral("DIRECT") ? chips[0] : chips[1];
  const QPointF inside(10, 10);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(direct, &release);
  QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(100)));
  EXPECT_EQ(core->proxies().entry(QStringLiteral("Proxy")).value(QLatin1String("now")).toString(), QStringLiteral("DIRECT"));
  EXPECT_EQ(core->selected_node(), QStringLiteral("DIRECT"));

  // The header folds the card and unfolds it again, each over the fold's 200 ms.
  screen.show();
  auto* body = screen.findChild<QWidget*>(QStringLiteral("group_body"));
  ASSERT_NE(body, nullptr);
  QWidget* header = nullptr;
  for (auto* w : body->parentWidget()->findChildren<QWidget*>()) {
    if (w->property("group").isValid()) header = w;
  }
  ASSERT_NE(header, nullptr);
  const auto tap_header = [header, &inside] {
    QMouseEvent tap(QEvent::MouseButtonRelease, inside, inside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header, &tap);
  };
  const int unfolded = body->height();
  ASSERT_GT(unfolded, 0);
  const auto settle = NodeSelectionScreen::fold_duration + std::chrono::milliseconds(150);
  tap_header();
  QCoro::waitFor(QCoro::sleepFor(NodeSelectionScreen::fold_duration / 4));
  EXPECT_TRUE(body->isVisible()) << "still folding";
  QCoro::waitFor(QCoro::sleepFor(settle));
  EXPECT_FALSE(body->isVisible());
  tap_header();
  EXPECT_TRUE(body->isVisible());
  QCoro::waitFor(QCoro::sleepFor(settle));
  EXPECT_EQ(body->height(), unfolded);
  EXPECT_EQ(body->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST(CoreScreens, NodeSelectionGreysTheLeftOutNodes) {
  CoreFixture fixture;
  auto core = fixture.start_service();
  ASSERT_TRUE(core);
  const QString profile = fixture.data.path() + QStringLiteral("/clash/nodes.yaml");
  write_file(profile, "mode: rule\nproxies:\n  - {name: n1, type: socks5, server: 127.0.0.1, port: 9}\n"
                      "  - {name: hy, type: hysteria2, server: 127.0.0.1, port: 9, password: p}\n"
                      "proxy-groups:\n  - {name: Proxy, type: select, proxies: [n1, hy, DIRECT]}\n"
                      "rules:\n  - MATCH,Proxy\n");
  ASSERT_TRUE(*QCoro::waitFor(core->apply_profile(profile)).value);
  core->refresh();
  const QString reason = core->proxies().entry(QStringLiteral("hy")).value(QLatin1String("reason")).toString();
  ASSERT_FALSE(reason.isEmpty());

  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  NodeSelectionScreen screen(core.get());
  screen.resize(800, 600);
  screen.show();
  auto* members = screen.findChild<QWidget*>(QStringLiteral("group_body"));
  ASSERT_NE(members, nullptr);
  QStringList member_names;
  for (NodeChip* chip : members->findChildren<NodeChip*>()) member_names << chip->name();
  EXPECT_EQ(member_names, (QStringList{QStringLiteral("n1"), QStringLiteral("DIRECT")}));
  auto* heading = screen.findChild<QLabel*>(QStringLiteral("left_out_heading"));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QStringLiteral("Nodes not supported yet"));
  auto* left_out = screen.findChild<QWidget*>(QStringLiteral("left_out_body"));
  ASSERT_NE(left_out, nullptr);
  const auto chips = left_out->findChildren<NodeChip*>();
  ASSERT_EQ(chips.size(), 1);
  NodeChip* hy = chips[0];
  EXPECT_EQ(hy->name(), QStringLiteral("hy"));
  EXPECT_FALSE(hy->isEnabled());
  EXPECT_TRUE(hy->isVisible());
  EXPECT_EQ(hy->toolTip(), reason);
  EXPECT_EQ(hy->findChild<QLabel*>(QStringLiteral("node_type"))->text(), QStringLiteral("hysteria2"));
  EXPECT_TRUE(hy->findChild<QLabel*>(QStringLiteral("latency_text"))->text().isEmpty());

  // A click on it does nothing; a click on a member afterwards shows the only toast.
  QSignalSpy taps(hy, &NodeChip::tapped);
  QTest::mouseClick(hy, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps.count(), 0);
  NodeChip* direct = nullptr;
  for (NodeChip* chip : members->findChildren<NodeChip*>()) {
    if (chip->name() == QStringLiteral("DIRECT")) direct = chip;
  }
  ASSERT_NE(direct, nullptr);
  QTest::mouseClick(direct, Qt::LeftButton, {}, QPoint(10, 10));
  Toast* toast = nullptr;
  for (int i = 0; i < 500 && !toast; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    toast = screen.findChild<Toast*>();
  }
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(screen.findChildren<Toast*>().size(), 1);
  EXPECT_EQ(toast->text(), QStringLiteral("switch to DIRECT success."));
  EXPECT_EQ(core->proxies().entry(QStringLiteral("Proxy")).value(QLatin1String("now")).toString(), QStringLiteral("DIRECT"));
  set_current_locale(QLocale::system());
}

// The home tab and the node selection screen, with a chip of every latency
// colour, in both themes: written to the build tree for a look by eye.
TEST(CoreScreens, Screenshots) {
  const QString dir = binary_dir() + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(dir));
  // The stand-in engine measures each node as the number its name starts with.
  const QByteArray groups = R"({"proxies":{
    "节点选择":{"name":"节点选择","type":"Selector","now":"12 香港 01","all":["12 香港 01","180 日本 02","650 美国 03","1400 新加坡 04","-1 德国 05","0 台湾 06"]},
    "自动选择":{"name":"自动选择","type":"Selector","now":"DIRECT","all":["DIRECT","REJECT"]},
    "GLOBAL":{"name":"GLOBAL","type":"Selector","now":"节点选择","all":["节点选择","自动选择"]},
    "香港 07":{"type":"Unsupported","unsupported-type":"hysteria2","reason":"hysteria2 nodes are not supported yet"}}})";
  qputenv("PARTIAL_CLASH_PROXIES", groups);
  CoreFixture fixture;
  fixture.library = binary_dir() + QStringLiteral("/lib/libpartial_clash.so");
  QString error;
  auto core = CoreService::construct(fixture.options(), &error);
  ASSERT_TRUE(core) << error.toStdString();
  EXPECT_EQ(core->refresh_general(), QString());
  EXPECT_EQ(core->refresh_proxies(), QString());
  qunsetenv("PARTIAL_CLASH_PROXIES");
  ASSERT_EQ(core->selector_groups(), (QStringList{"节点选择", "自动选择"}));
  QCoro::waitFor(core->test_group_delays(core->proxies().entry(QStringLiteral("节点选择")).value(QLatin1String("all")).toVariant().toStringList()));
  ASSERT_EQ(core->delays().value(QStringLiteral("1400 新加坡 04")), 1400);
  core->update_selected_node();

  for (const Theme theme : {Theme::light, Theme::dark}) {
    ThemeController::install(theme);
    const QString suffix = theme == Theme::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    HomeTab home(core.get());
    home.resize(700, 500);
    home.show();
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(100)));
    EXPECT_EQ(home.node_row()->text(), QStringLiteral("DIRECT"));
    ASSERT_TRUE(home.grab().save(dir + QStringLiteral("/core-home") + suffix));
    home.node_row()->click();
    QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(100)));
    ASSERT_TRUE(home.grab().save(dir + QStringLiteral("/core-node-selection") + suffix));
  }
  ThemeController::install(Theme::light);
}

}  // namespace
}  // namespace tavro

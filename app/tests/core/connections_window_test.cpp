/*
 * Tests the connections window from the text parsing beneath it up to real clicks on its widgets.
 * The first cases give fixed input to the connection parser, the duration and byte texts and the
 * log follower. The window cases then press tabs, fields and buttons while a ManualScheduler
 * supplies the time, so timed refreshes follow the test's own steps. The engine cases start a real
 * core through CoreFixture, hold tunnels open through its mixed port with ProxiedConnection, and
 * compare what the table shows with what happens to the sockets.
 */
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/connection_list.hpp"
#include "core/connections_window.hpp"
#include "core/controller_client.hpp"
#include "core/log_follower.hpp"
#include "shell/theme_controller.hpp"
#include "wiring/screen_builders.hpp"

#include "core_fixture.hpp"
#include "tests/support/manual_scheduler.hpp"
#include "tests/support/window_waits.hpp"

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

namespace tavro {
namespace {

// Generous: the bound only ever matters when the awaited event never comes.
constexpr int patience_ms = 30000;

// Adds to the end of the file as a running logger would. The file closes on return, so the bytes
// are there for the next read. A failed ASSERT here leaves this helper but not the test that
// called it.
void append(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::Append)) << path.toStdString();
  file.write(text);
}

TEST(ConnectionList, ParsesTheControllersListNewestFirst) {
  // The three entries start at 10:00, 10:05 and 09:00, so newest first means b2, a1, c3.
  const QByteArray reply = R"({"downloadTotal":9,"uploadTotal":9,"connections":[
    {"id":"a1","metadata":{"host":"","destinationIP":"10.0.0.7","destinationPort":"443"},"upload":2048,
     "download":10,"start":"2026-12-31T10:00:00.000Z","chains":["n1","Proxy"],"rule":"DOMAIN-SUFFIX",
     "rulePayload":"example.com"},
    {"id":"b2","metadata":{"host":"www.example.org","destinationIP":"","destinationPort":"80"},"upload":0,
     "download":0,"start":"2026-12-31T10:05:00.000Z","chains":["DIRECT"],"rule":"MATCH","rulePayload":""},
    {"id":"c3","metadata":{"host":"","destinationIP":"2001:db8::1","destinationPort":"53"},"upload":0,
     "download":0,"start":"2026-12-31T09:00:00.000Z","chains":[],"rule":"","rulePayload":""}]})";
  const auto entries = parse_connections(reply);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3);
  EXPECT_EQ((*entries)[0].id, "b2");
  EXPECT_EQ((*entries)[0].host, "www.example.org:80");
  EXPECT_EQ((*entries)[0].rule, "MATCH");
  // With an empty host name the destination address takes its place; b2 above has a name and shows
  // that.
  EXPECT_EQ((*entries)[1].host, "10.0.0.7:443");
  EXPECT_EQ((*entries)[1].rule, "DOMAIN-SUFFIX(example.com)");
  // The controller lists the chain from the node outwards, n1 then Proxy, and the text turns it
  // round.
  EXPECT_EQ((*entries)[1].chain, "Proxy → n1") << "the group the rule chose, then its node";
  EXPECT_EQ((*entries)[1].upload, 2048);
  // An IPv6 address goes into brackets, or its last colon could not be told from the one before
  // the port.
  EXPECT_EQ((*entries)[2].host, "[2001:db8::1]:53");

  // A null list counts as no connections, while text that is not JSON, or an object where the list
  // belongs, gives no result. A caller can thus tell an idle engine from a failed reply.
  EXPECT_EQ(parse_connections(R"({"connections":null})")->size(), 0);
  EXPECT_FALSE(parse_connections("<html>proxy error</html>"));
  EXPECT_FALSE(parse_connections(R"({"connections":{}})"));
}

TEST(ConnectionList, DurationAndByteTexts) {
  const QDateTime start = QDateTime::fromString(QStringLiteral("2026-12-31T10:00:00.000Z"), Qt::ISODateWithMs);
  struct Case {
    const char* name;
    qint64 seconds;
    const char* text;
  };
  // Seconds are dropped from an hour on, and the smaller unit has two digits: 723 s is 12 × 60 +
  // 3, so "12m 03s", and 11220 s is 3 × 3600 + 7 × 60, so "3h 07m". A start that lies after the
  // present counts as 0 s.
  const Case durations[] = {
      {"just opened", 0, "0s"},       {"under a minute", 59, "59s"},  {"a minute", 60, "1m 00s"},
      {"minutes", 723, "12m 03s"},    {"an hour", 3600, "1h 00m"},    {"hours", 11220, "3h 07m"},
      {"clock behind", -5, "0s"},
  };
  for (const Case& c : durations) {
    EXPECT_EQ(duration_text(start, start.addSecs(c.seconds)), QString::fromUtf8(c.text)) << c.name;
  }
  // An invalid start time gives an empty text instead of a made-up duration.
  EXPECT_EQ(duration_text(QDateTime(), start), QString());
  EXPECT_EQ(byte_text(0), "0 B");
  // The unit changes at 1024, not before: 1023 stays in bytes, and 1536 / 1024 gives 1.5 KB.
  EXPECT_EQ(byte_text(1023), "1023 B");
  EXPECT_EQ(byte_text(1536), "1.5 KB");
  EXPECT_EQ(byte_text(12LL * 1024 * 1024), "12.0 MB");
}

TEST(LogFollower, ReadsOnlyWhatWasAddedAndFollowsARotation) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("core.log"));
  // A long log: the first read starts near the end, at a line's start.
  QByteArray old;
  for (int i = 0; i < 200; ++i) old += "old line " + QByteArray::number(i) + "\n";
  write_file(path, old);
  // The last lines are 13 bytes long with their newline, so a tail of 40 bytes holds three whole
  // ones. Fewer than five may come back, and a line cut at its front would fail the prefix check
  // below.
  LogFollower follower(path, 40);
  const QStringList first = follower.read_new_lines();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(first.last(), "old line 199");
  EXPECT_LT(first.size(), 5);
  for (const QString& line : first) EXPECT_TRUE(line.startsWith("old line ")) << line.toStdString();

  EXPECT_TRUE(follower.read_new_lines().isEmpty());
  // The second line has no newline yet, so it is held back and joined with the "ne" of the next
  // append. The carriage return before the newline is not part of the text.
  append(path, "new one\nhalf of a li");
  EXPECT_EQ(follower.read_new_lines(), QStringList{"new one"});
  append(path, "ne\r\n");
  EXPECT_EQ(follower.read_new_lines(), QStringList{"half of a line"}) << "a line waits for its end";

  // Rotation: renamed away, a new file begun, already longer than the old read offset.
  ASSERT_TRUE(QFile::rename(path, path + ".1"));
  write_file(path, old + "after rotation\n");
  // The short tail applies to the first read of the log and not to a file begun by rotation, which
  // is read from its first line.
  const QStringList rotated = follower.read_new_lines();
  ASSERT_FALSE(rotated.isEmpty());
  EXPECT_EQ(rotated.first(), "old line 0");
  EXPECT_EQ(rotated.last(), "after rotation");

  // write_file empties the same file and leaves 4 bytes, far below the position already read, so
  // the follower has to begin again at the start.
  write_file(path, "cut\n");  // truncated in place
  EXPECT_EQ(follower.read_new_lines(), QStringList{"cut"});
  // A log that does not exist reads as no new lines, since a window may open before anything was
  // logged.
  EXPECT_TRUE(LogFollower(dir.filePath("missing.log")).read_new_lines().isEmpty());
}

// The point is in the tab bar's own coordinates, so the click must be sent to tabBar() and not to
// the tab widget.
QPoint tab_centre(QTabWidget* tabs, int index) { return tabs->tabBar()->tabRect(index).center(); }

TEST(ConnectionsWindowLogs, FiltersSearchesAndFollowsAppendedLines) {
  QTemporaryDir dir;
  const QString core_log = dir.filePath(QStringLiteral("clash/logs/core.log"));
  const QString app_log = dir.filePath(QStringLiteral("logs/tavro.log"));
  write_file(core_log, "2026-12-31T10:00:00 info [TCP] old-info match MATCH using DIRECT\n");
  write_file(app_log, "2026-12-31T10:00:01.000Z debug tavro.core: old-debug got proxies\n"
                      "2026-12-31T10:00:02.000Z warning tavro.core: old-warning core restarted\n");
  ManualScheduler clock;
  // No controller client is passed, so this case is about the logs alone. The clock is declared
  // before the window because locals are destroyed in reverse order, and the window holds a
  // pointer to it.
  ConnectionsWindow window({nullptr, core_log, app_log, &clock});
  window.show();
  ASSERT_TRUE(wait_until_exposed(window));
  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("connections_tabs"));
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tab_centre(tabs, 1));
  ASSERT_EQ(tabs->currentIndex(), 1);
  auto* view = window.findChild<QPlainTextEdit*>(QStringLiteral("log_view"));
  // Reads the view anew at each call, so the checks below see the text as it is after the step
  // before them.
  const auto shown = [view] { return view->toPlainText(); };

  // Info and up at first, from both logs, read as the window shows.
  ASSERT_TRUE(shown().contains("old-warning"));
  EXPECT_TRUE(shown().contains("old-info"));
  EXPECT_FALSE(shown().contains("old-debug"));

  auto* level = window.findChild<QComboBox*>(QStringLiteral("log_level"));
  level->setFocus();
  // A key press changes the level the way a user does, so the combo box's signal and the filter
  // behind it are covered as well.
  QTest::keyClick(level, Qt::Key_Down);  // info -> warning
  EXPECT_FALSE(shown().contains("old-info"));
  EXPECT_TRUE(shown().contains("old-warning"));

  auto* search = window.findChild<QLineEdit*>(QStringLiteral("log_search"));
  QTest::mouseClick(search, Qt::LeftButton);
  QTest::keyClicks(search, QStringLiteral("NEEDLE"));  // any case
  EXPECT_FALSE(shown().contains("old-warning"));

  // The three lines differ in one condition each. needle-7 has both the level and the search text
  // and must show; needle-8 is an info line, below the chosen level; "another warning" has the
  // level but lacks the text.
  append(core_log, "2026-12-31T10:01:00 warning [TCP] needle-7 via n1 failed: refused\n"
                   "2026-12-31T10:01:01 info [TCP] needle-8 match MATCH using DIRECT\n");
  append(app_log, "2026-12-31T10:01:02.000Z warning tavro.shell: another warning\n");
  // The lines are on disk already, so their absence at 999 ms and presence at 1000 ms pins down
  // the reading interval.
  clock.advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(shown().contains("needle-7")) << "read once a second";
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(shown().contains("needle-7")) << "the new line never showed";
  EXPECT_FALSE(shown().contains("needle-8"));
  EXPECT_FALSE(shown().contains("another warning"));

  // A burst of lines: the view stays at the newest one.
  QByteArray burst;
  for (int i = 0; i < 300; ++i) burst += "2026-12-31T10:02:00 error needle-burst " + QByteArray::number(i) + "\n";
  append(core_log, burst);
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(shown().contains("needle-burst 299"));
  QScrollBar* bar = view->verticalScrollBar();
  // Without something to scroll, value and maximum would both be 0 and the next check would prove
  // nothing.
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  // Clearing the search brings back every kept line of the level.
  QTest::keyClick(search, Qt::Key_A, Qt::ControlModifier);
  // Selecting the text and deleting it clears the field by keyboard, so the filter is applied
  // again as after any edit.
  QTest::keyClick(search, Qt::Key_Backspace);
  EXPECT_TRUE(shown().contains("old-warning"));
  // This line came in while the search was hiding it. It can only appear now if lines are kept
  // when they do not match.
  EXPECT_TRUE(shown().contains("another warning"));
}

// The tray and the settings open the window through the wiring: one window,
// brought back when asked again, gone for good once closed.
TEST(ConnectionsWindowLogs, OpeningAgainBringsBackTheOneWindow) {
  ServiceRegistry registry;  // no core: the window still opens, with the program's log
  // QPointer turns null when the window is deleted, which is how the waits below notice that it is
  // gone.
  QPointer<QWidget> window = open_connections_window(registry);
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->windowTitle().isEmpty());
  window->hide();
  // The same address must come back from a second call, and the hidden window must be shown again.
  EXPECT_EQ(open_connections_window(registry), window.data());
  EXPECT_TRUE(window->isVisible());
  window->close();
  // The deletion happens in a later turn of the event loop, so it has to be waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, patience_ms));
  // After the first window is deleted a new one must be built; a pointer left over from the old
  // one would show up here.
  QPointer<QWidget> next = open_connections_window(registry);
  ASSERT_TRUE(next);
  // Closed and waited for, so that no window lives on past this test's registry.
  next->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !next; }, patience_ms));
}

// A connection through the engine's mixed port: an HTTP CONNECT to a local
// server, held open with its upstream side visible to the test.
struct ProxiedConnection {
  QTcpSocket client;
  // The server owns this socket, so the server must live as long as it is used. It stays null
  // until open() gets as far as accepting the connection.
  QTcpSocket* upstream = nullptr;

  // Returns true once bytes have passed from the client to the upstream side, and false at the
  // first step that fails or runs out of time.
  bool open(quint16 proxy_port, QTcpServer& server) {
    client.connectToHost(QHostAddress::LocalHost, proxy_port);
    if (!client.waitForConnected(patience_ms)) return false;
    const QByteArray target = "127.0.0.1:" + QByteArray::number(server.serverPort());
    client.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    QByteArray answer;
    // The reply may come in pieces, so they are collected until the blank line that ends the
    // headers. This wait runs the event loop, which the server on the same thread needs in order
    // to accept.
    if (!QTest::qWaitFor([&] { return (answer += client.readAll()).contains("\r\n\r\n"); }, patience_ms)) return false;
    if (!answer.startsWith("HTTP/1.1 200")) return false;
    if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, patience_ms)) return false;
    upstream = server.nextPendingConnection();
    // These four bytes show that the tunnel carries data, and they are the "4 B" found later in
    // the upload column.
    client.write("ping");
    QByteArray got;
    return QTest::qWaitFor([&] { return (got += upstream->readAll()) == "ping"; }, patience_ms);
  }
  // Both ends must be down, so closing one side of the tunnel is not enough. Call this after a
  // successful open(), since upstream is null before that.
  bool ended() const {
    return client.state() == QAbstractSocket::UnconnectedState &&
           upstream->state() == QAbstractSocket::UnconnectedState;
  }
};

// Gives the row whose first column is the host, or -1. Rows may move when the list is refreshed,
// so look the row up again after a wait. The null check covers cells that have no item.
int row_of(QTableWidget* table, const QString& host) {
  for (int row = 0; row < table->rowCount(); ++row) {
    if (table->item(row, 0) != nullptr && table->item(row, 0)->text() == host) return row;
  }
  return -1;
}

TEST(ConnectionsWindowEngine, ListsRealConnectionsAndClosesOneThenAll) {
  CoreFixture fixture;
  auto service = fixture.start_service();
  // Both the general settings and the mixed port may be absent, and the next line dereferences
  // them.
  ASSERT_TRUE(service && service->general() && service->general()->mixed_port);
  const auto proxy_port = quint16(*service->general()->mixed_port);
  QTcpServer first_server;
  QTcpServer second_server;
  // Port 0 lets the system pick a free one, and two servers give the two connections different
  // host texts.
  ASSERT_TRUE(first_server.listen(QHostAddress::LocalHost, 0));
  ASSERT_TRUE(second_server.listen(QHostAddress::LocalHost, 0));
  ProxiedConnection first;
  ProxiedConnection second;
  ASSERT_TRUE(first.open(proxy_port, first_server));
  ASSERT_TRUE(second.open(proxy_port, second_server));
  const QString first_host = QStringLiteral("127.0.0.1:%1").arg(first_server.serverPort());
  const QString second_host = QStringLiteral("127.0.0.1:%1").arg(second_server.serverPort());

  // Seen an hour after it opened: the duration column reads from the clock given.
  ManualScheduler later(QDateTime::currentDateTimeUtc().addSecs(3600));
  ConnectionsWindow window({&ControllerClient::instance(), service->home_dir().filePath("logs/core.log"), QString(),
                            &later});
  window.show();
  ASSERT_TRUE(wait_until_exposed(window));
  auto* table = window.findChild<QTableWidget*>(QStringLiteral("connections_table"));
  // The list comes over HTTP from the controller, so the rows appear some time after the window
  // does.
  ASSERT_TRUE(QTest::qWaitFor([&] { return row_of(table, first_host) >= 0 && row_of(table, second_host) >= 0; },
                              patience_ms))
      << "the open connections are not listed";
  const int row = row_of(table, first_host);
  EXPECT_EQ(table->item(row, 2)->text(), QStringLiteral("DIRECT"));
  EXPECT_FALSE(table->item(row, 1)->text().isEmpty());
  EXPECT_EQ(table->item(row, 3)->text(), QStringLiteral("4 B")) << "the ping went up";
  // The clock is 3600 s ahead and the connection was opened a little earlier, so at least one hour
  // has passed. The minutes depend on how fast the engine started and are left out of the check.
  EXPECT_TRUE(table->item(row, 5)->text().startsWith(QStringLiteral("1h "))) << table->item(row, 5)->text().toStdString();

  auto* close_one = window.findChild<QPushButton*>(QStringLiteral("close_connection"));
  auto* close_all = window.findChild<QPushButton*>(QStringLiteral("close_all_connections"));
  EXPECT_FALSE(close_one->isEnabled()) << "nothing chosen yet";
  // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
  // the table.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row, 0)).center());
  ASSERT_TRUE(close_one->isEnabled());
  QTest::mouseClick(close_one, Qt::LeftButton);
  // The sockets are watched instead of the table, since a row could vanish while the connection
  // lives on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.ended(); }, patience_ms)) << "the chosen connection goes on";
  // Each look moves the window's clock a second on: the list is read again at every one.
  const auto after_refreshes = [&](const std::function<bool()>& done) {
    return QTest::qWaitFor([&] {
      later.advance(std::chrono::seconds(1));
      return done();
    }, patience_ms);
  };
  ASSERT_TRUE(after_refreshes([&] { return row_of(table, first_host) < 0; }));
  // Checked after the first row is gone, when any wrongly closed second connection would have had
  // time to end.
  EXPECT_EQ(second.client.state(), QAbstractSocket::ConnectedState) << "the other connection was closed too";
  EXPECT_GE(row_of(table, second_host), 0);

  ASSERT_TRUE(close_all->isEnabled());
  QTest::mouseClick(close_all, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.ended(); }, patience_ms));
  // The sockets end first; the rows go with a later refresh, so the clock has to move on again.
  ASSERT_TRUE(after_refreshes([&] { return table->rowCount() == 0; }));
  EXPECT_FALSE(close_all->isEnabled());
}

// The window with a real connection listed and a few log lines, each page in
// both languages and both themes, written beside the other screens' pictures
// for a look by eye. The logs are fixed lines and the clock is given, so only
// the ports differ from run to run.
TEST(ConnectionsWindowEngine, ScreenshotsInBothLanguagesAndThemes) {
  CoreFixture fixture;
  auto service = fixture.start_service();
  ASSERT_TRUE(service && service->general() && service->general()->mixed_port);
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  ProxiedConnection connection;
  ASSERT_TRUE(connection.open(quint16(*service->general()->mixed_port), server));
  // 3 × 1024 bytes towards the client, shown further down as "3.0 KB" in the download column.
  connection.upstream->write(QByteArray(3 * 1024, 'x'));
  QByteArray got;
  // Waits until the last byte has come through, so the engine's count is complete before a window
  // asks for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return (got += connection.client.readAll()).size() == 3 * 1024; }, patience_ms));
  const QString host = QStringLiteral("127.0.0.1:%1").arg(server.serverPort());

  QTemporaryDir dir;
  const QString core_log = dir.filePath(QStringLiteral("core.log"));
  const QString app_log = dir.filePath(QStringLiteral("tavro.log"));
  write_file(core_log, "2026-12-31T10:00:00 info [TCP] 127.0.0.1:51012 --> example.com:443 "
                       "using Hong Kong 01\n"
                       "2026-12-31T10:00:02 debug [DNS] www.example.org --> 93.184.215.14\n"
                       "2026-12-31T10:00:03 info [TCP] 127.0.0.1:51020 --> www.example.org:80 match MATCH using DIRECT\n"
                       "2026-12-31T10:00:07 warning [TCP] dial Japan 02 (203.0.113.9:443) failed: connection refused\n"
                       "2026-12-31T10:00:09 error [UDP] 127.0.0.1:53011 --> 198.51.100.3:53 no route\n");
  write_file(app_log, "2026-12-31T10:00:01.000Z info tavro.core: engine started, mixed port 7890\n"
                      "2026-12-31T10:00:05.000Z info tavro.core: system proxy on\n"
                      "2026-12-31T10:00:08.000Z warning tavro.core: latency test of Japan 02 timed out\n");

  const QString shots = binary_dir() + QStringLiteral("/screenshots");
  ASSERT_TRUE(QDir().mkpath(shots));
  const std::pair<QLocale, const char*> languages[] = {{QLocale(QLocale::Chinese, QLocale::China), "-zh"},
                                                       {QLocale(QLocale::English, QLocale::UnitedStates), "-en"}};
  for (const auto& [locale, language] : languages) {
    // The default Qt locale and the program's own text lookup are separate settings, and both have
    // to change before the window builds its texts.
    QLocale::setDefault(locale);
    set_current_locale(locale);
    for (const Theme theme : {Theme::light, Theme::dark}) {
      // Installed before the window exists, so the window is built and painted in this theme from
      // the start.
      ThemeController::install(theme);
      const QString suffix = QString::fromLatin1(language) +
                             (theme == Theme::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png"));
      // Seen 12 minutes after it opened.
      ManualScheduler later(QDateTime::currentDateTimeUtc().addSecs(12 * 60));
      ConnectionsWindow window({&ControllerClient::instance(), core_log, app_log, &later});
      // A fixed size makes the pictures of different runs comparable.
      window.resize(820, 300);
      window.show();
      ASSERT_TRUE(wait_until_exposed(window));
      auto* table = window.findChild<QTableWidget*>(QStringLiteral("connections_table"));
      // A picture taken before the reply arrived would show an empty table.
      ASSERT_TRUE(QTest::qWaitFor([&] { return row_of(table, host) >= 0; }, patience_ms));
      EXPECT_EQ(table->item(row_of(table, host), 4)->text(), QStringLiteral("3.0 KB"));
      ASSERT_TRUE(window.grab().save(shots + QStringLiteral("/screens-connections") + suffix));

      auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("connections_tabs"));
      QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tab_centre(tabs, 1));
      auto* view = window.findChild<QPlainTextEdit*>(QStringLiteral("log_view"));
      // "no route" ends the newest line of the core log, so seeing it means that log has been
      // read.
      ASSERT_TRUE(QTest::qWaitFor([&] { return view->toPlainText().contains("no route"); }, patience_ms));
      ASSERT_TRUE(window.grab().save(shots + QStringLiteral("/screens-logs") + suffix));
    }
  }
  // Theme and locales are process-wide, so they are put back for the tests that follow.
  ThemeController::install(Theme::light);
  QLocale::setDefault(QLocale::system());
  set_current_locale(QLocale::system());
}

}  // namespace
}  // namespace tavro

#include "screens/avatar_loader.hpp"
#include "screens/panel_address.hpp"
#include "screens/panel_page_opener.hpp"
#include "screens/personal_centre_screen.hpp"
#include "widgets/card_frame.hpp"

#include "account_world.hpp"
#include "dev_panel.hpp"
#include "widgets/toast.hpp"
#include "tests/support/window_waits.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHttpServer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QApplication>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>

#include <csignal>
#include <memory>

#include <cerrno>

namespace tavro {
namespace {

bool wait_until(const std::function<bool()>& done, int ms = 20000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A foreign site the panel's pages may lead to (a payment page).
struct PageServer {
  QHttpServer server;
  quint16 port = 0;
  PageServer() {
    server.route("/", [] { return QStringLiteral("<html><body>page</body></html>"); });
    port = server.listen(QHostAddress::LocalHost, 0);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

bool load_and_wait(QWebEngineView* view, const QUrl* url) {
  bool finished = false;
  bool ok = false;
  auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool result) {
    finished = true;
    ok = result;
  });
  if (url != nullptr) {
    view->load(*url);
  }
  const bool arrived = wait_until([&] { return finished; });
  QObject::disconnect(connection);
  return arrived && ok;
}

QVariant stored_token(QWebEngineView* view) {
  QVariant value;
  bool done = false;
  view->page()->runJavaScript(QStringLiteral("window.localStorage.getItem('authorization')"),
                              [&](const QVariant& result) {
                                value = result;
                                done = true;
                              });
  EXPECT_TRUE(wait_until([&] { return done; }));
  return value;
}

// The windows that show a panel page, in no particular order.
QList<QWidget*> web_windows() {
  QList<QWidget*> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->findChild<QWebEngineView*>() != nullptr) windows << window;
  }
  return windows;
}

// Gone, or a zombie its parent has not reaped yet.
bool process_ended(qint64 pid) {
  if (::kill(pid_t(pid), 0) != 0) return errno == ESRCH;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype end = text.lastIndexOf(')');
  return end >= 0 && text.mid(end + 2, 1) == "Z";
}

class PanelWebWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fixed place in the build tree, emptied first: the engine keeps writing
    // there after its profile is gone, so a temporary directory cannot be removed.
    const QString build = qEnvironmentVariable("TAVRO_BINARY_DIR", QDir::tempPath());
    data_dir_ = build + QStringLiteral("/test-data/screens-web");
    QDir(data_dir_).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(data_dir_));
    qputenv("XDG_DATA_HOME", data_dir_.toUtf8());
    DevPanelOptions options;
    options.data_dir = data_dir_ + QStringLiteral("/panel");
    panel_ = std::make_unique<DevPanel>(options);
    QString error;
    ASSERT_TRUE(panel_->start(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    ASSERT_NE(other_.port, 0);
  }

  void TearDown() override {
    // The shared profile holds files open in the data directory until it goes.
    delete QCoreApplication::instance()->findChild<QWebEngineProfile*>();
    QCoreApplication::processEvents();
  }

  QString data_dir_;
  std::unique_ptr<DevPanel> panel_;
  PageServer other_;
};

TEST_F(PanelWebWindowTest, TokenReachesOnlyThePanelOrigin) {
  // "web-T0KEN-7f3a" marks the tokens of these tests: after the suite,
  // scripts/lib/test-session looks for it in every file the tests left.
  const QString token = QStringLiteral("web-T0KEN-7f3a to'k\"en\\</script>\n");
  const auto result = PanelPageOpener::open(panel_->base_url() + QStringLiteral("/#/plan/7"), token);
  ASSERT_TRUE(result.opened);
  ASSERT_TRUE(result.window) << "the web module did not load";
  EXPECT_EQ(result.window->size(), QSize(800, 500));
  auto* view = result.window->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(load_and_wait(view, nullptr));
  EXPECT_EQ(stored_token(view).toString(), token);

  // The panel links elsewhere (a payment site): that document gets nothing.
  const QUrl foreign(other_.base() + QStringLiteral("/"));
  ASSERT_TRUE(load_and_wait(view, &foreign));
  EXPECT_TRUE(stored_token(view).isNull());

  // Each call is a window of its own.
  const auto second = PanelPageOpener::open(panel_->base_url() + QStringLiteral("/#/order"), token);
  ASSERT_TRUE(second.window);
  EXPECT_NE(second.window, result.window);
  result.window->close();
  second.window->close();
  EXPECT_TRUE(wait_until([&] { return !result.window && !second.window; }));

  // The panel's sign-in is in memory only: once the engine let go of its
  // files, none of them holds the token, in either of the engine's encodings.
  delete QCoreApplication::instance()->findChild<QWebEngineProfile*>();
  QCoreApplication::processEvents();
  const QByteArray utf8 = token.toUtf8();
  const QByteArray utf16(reinterpret_cast<const char*>(token.utf16()), token.size() * 2);
  QDirIterator files(data_dir_, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(utf8) || bytes.contains(utf16)) << "the token is stored in " << file.fileName().toStdString();
  }
}

// Runs as the program runs here, as root: the page loads, and a web helper
// that dies takes only its window, with a message over the main window.
TEST_F(PanelWebWindowTest, KilledWebHelperClosesOnlyItsWindow) {
  ASSERT_TRUE(qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) << "the test must meet the sandbox as the program does";
  QWidget main_window;
  main_window.setObjectName(QStringLiteral("root_view"));
  main_window.resize(400, 300);
  main_window.show();

  const auto result = PanelPageOpener::open(panel_->base_url() + QStringLiteral("/#/plan/7"), QStringLiteral("web-T0KEN-7f3a"));
  ASSERT_TRUE(result.window) << "the web module did not load";
  auto* view = result.window->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(load_and_wait(view, nullptr)) << "the page did not load";
  const qint64 helper = view->page()->renderProcessPid();
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(pid_t(helper), SIGKILL), 0);

  EXPECT_TRUE(wait_until([&] { return !result.window; })) << "the window of the dead page stays open";
  const auto toasts = main_window.findChildren<Toast*>();
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_FALSE(toasts.first()->text().isEmpty());

  // The program goes on: the next page opens and loads in a new helper.
  const auto next = PanelPageOpener::open(panel_->base_url() + QStringLiteral("/#/order"), QStringLiteral("web-T0KEN-7f3a"));
  ASSERT_TRUE(next.window);
  auto* next_view = next.window->findChild<QWebEngineView*>();
  ASSERT_TRUE(load_and_wait(next_view, nullptr)) << "no page loads after a helper died";
  EXPECT_NE(next_view->page()->renderProcessPid(), helper);
  next.window->close();
  EXPECT_TRUE(wait_until([&] { return !next.window; }));
}

TEST_F(PanelWebWindowTest, NonWebAddressesOpenNothing) {
  for (const auto* address : {"file:///etc/passwd", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(PanelPageOpener::open(QString::fromUtf8(address), QStringLiteral("t")).opened)
        << address;
  }
}

// The personal centre's tiles, clicked as a user would: the same page kind
// comes back in its one window, another kind gets a window of its own, each
// titled with its page's name and centred over the main window. When the last
// closes, the engine's profile and its page helper are gone.
TEST_F(PanelWebWindowTest, SecondOpenOfAPageKindReusesItsWindow) {
  QWidget main_window;
  main_window.setObjectName(QStringLiteral("root_view"));
  main_window.setGeometry(120, 90, 400, 600);
  main_window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_window, window_event_patience_ms));

  testing_support::AccountWorld world;
  ASSERT_TRUE(QCoro::waitFor(world.account->sign_in(world.demo_email(), world.demo_password())));
  QCoro::waitFor(world.account->initialise());
  ASSERT_TRUE(wait_until([&] { return world.account->ticket_page_url().has_value(); }));
  AvatarLoader avatars{std::chrono::milliseconds(500)};
  PersonalCentreScreen centre(
      *world.account,
      PersonalCentreScreen::Environment{
          PanelLinks{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                     [&](const QString& address) { PanelPageOpener::open(address, world.account->current_token()); }},
          &avatars, QStringLiteral("http://127.0.0.1:1"), true, []() -> QCoro::Task<> { co_return; }, [] {}});
  centre.resize(700, 500);
  centre.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&centre, window_event_patience_ms));
  const auto tiles = centre.findChildren<CardFrame*>(QStringLiteral("entry"));
  ASSERT_EQ(tiles.size(), 5);  // orders, tickets, ...

  QTest::mouseClick(tiles[0], Qt::LeftButton);
  ASSERT_EQ(web_windows().size(), 1) << "the web module did not load";
  QPointer<QWidget> orders = web_windows().first();
  EXPECT_EQ(orders->windowTitle(), panel_page_title(QStringLiteral("order")));
  EXPECT_FALSE(orders->windowTitle().isEmpty());
  EXPECT_LE((orders->frameGeometry().center() - main_window.frameGeometry().center()).manhattanLength(), 30)
      << "not centred over the main window";
  auto* view = orders->findChild<QWebEngineView*>();
  ASSERT_TRUE(load_and_wait(view, nullptr));

  QTest::mouseClick(tiles[0], Qt::LeftButton);
  ASSERT_EQ(web_windows().size(), 1) << "a second window for the same page";
  EXPECT_EQ(web_windows().first(), orders.data());
  EXPECT_TRUE(orders->isVisible());

  QTest::mouseClick(tiles[1], Qt::LeftButton);
  ASSERT_EQ(web_windows().size(), 2);
  QPointer<QWidget> tickets = web_windows().first() == orders ? web_windows().last() : web_windows().first();
  EXPECT_EQ(tickets->windowTitle(), panel_page_title(QStringLiteral("ticket")));
  EXPECT_NE(tickets->windowTitle(), orders->windowTitle());

  const qint64 helper = view->page()->renderProcessPid();
  ASSERT_GT(helper, 0);
  orders->close();
  ASSERT_TRUE(wait_until([&] { return !orders; }));
  EXPECT_NE(QCoreApplication::instance()->findChild<QWebEngineProfile*>(), nullptr)
      << "the profile goes with the last window, not the first";
  tickets->close();
  ASSERT_TRUE(wait_until([&] { return !tickets; }));
  EXPECT_EQ(QCoreApplication::instance()->findChild<QWebEngineProfile*>(), nullptr);
  EXPECT_TRUE(wait_until([&] { return process_ended(helper); }, 60000)) << "the page helper still runs";
}

}  // namespace
}  // namespace tavro

#include "dev_panel.hpp"
#include "local_origin.hpp"
#include "program_driver.hpp"

#include "base/keychain_credential_store.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "core/core_service.hpp"
#include "core/home_tab.hpp"
#include "core/node_chip.hpp"
#include "shell/tab_controller.hpp"
#include "widgets/toggle_switch.hpp"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QCoroAbstractSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace tavro::e2e {
namespace {

using namespace std::chrono_literals;

// Inside a journey: note the failure and stop the journey; the program is
// then closed by the caller.
#define STEP(condition, what)              \
  if (!(condition)) {                      \
    ADD_FAILURE() << "step failed: " << what; \
    co_return;                             \
  }

const QString proxy_schema = QStringLiteral("org.gnome.system.proxy");

CoreService* core() { return ServiceRegistry::instance().find<CoreService>(); }

// Everything one run of the program meets: a throw-away home, a dev panel
// whose profile lists a real ss-server beside DIRECT, a local origin, and the
// program's arguments pointing at them.
class Journey : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // The GNOME proxy settings belong to the whole test session: other
    // tests that change them take the same lock.
    lock_fd_ = ::open(QFile::encodeName(QDir::home().filePath(QStringLiteral(".tavro-gsettings.lock"))).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);

    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", home_.filePath(QStringLiteral("cache")).toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LANG", "zh_CN.UTF-8");

    http_port_ = free_port();
    socks_port_ = free_port();
    mixed_port_ = free_port();
    ASSERT_TRUE(QDir().mkpath(home_.filePath(QStringLiteral("config/tavro-pro"))));
    QFile preferences(home_.filePath(QStringLiteral("config/tavro-pro/preferences.ini")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
    preferences.write(QStringLiteral("[General]\nhttp-port=%1\nsocks-port=%2\nmixed-port=%3\n")
                          .arg(http_port_).arg(socks_port_).arg(mixed_port_).toUtf8());
    preferences.close();

    const quint16 ss_port = free_port();
    // Detached: no event loop exists yet to watch a child's pipes.
    QProcess ss_server;
    ss_server.setProgram(QStringLiteral("ss-server"));
    ss_server.setArguments({QStringLiteral("-s"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                            QString::number(ss_port), QStringLiteral("-b"), QStringLiteral("127.0.0.2"), QStringLiteral("-k"), QStringLiteral("e2e-node-secret"),
                            QStringLiteral("-m"), QStringLiteral("aes-256-gcm")});
    ss_server.setStandardOutputFile(QProcess::nullDevice());
    ss_server.setStandardErrorFile(QProcess::nullDevice());
    ASSERT_TRUE(ss_server.startDetached(&ss_pid_)) << "ss-server (shadowsocks-libev) is needed as the profile's node";
    panel_options_.data_dir = home_.filePath(QStringLiteral("panel"));
    panel_options_.mixed_port = 0;  // the app then opens the port in its preferences
    panel_options_.nodes = {QStringLiteral("{name: ss-local, type: ss, server: 127.0.0.1, port: %1, "
                                           "cipher: aes-256-gcm, password: e2e-node-secret}")
                                .arg(ss_port)};
    panel_port_ = free_port();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(panel_port_);
    arguments_ = {QStringLiteral("--new-instance"),       QStringLiteral("--bootstrap-urls"),
                  base,                                   QStringLiteral("--version-urls"),
                  base,                                   QStringLiteral("--latency-test-url"),
                  base + QStringLiteral("/generate_204"), QStringLiteral("--avatar-url"),
                  QStringLiteral("http://127.0.0.1:1"),   QStringLiteral("--controller-port"),
                  QString::number(free_port())};
  }

  void TearDown() override {
    // Whatever happened, leave the session's proxy switched off.
    QProcess::execute(QStringLiteral("gsettings"), {QStringLiteral("set"), proxy_schema, QStringLiteral("mode"),
                                                    QStringLiteral("none")});
    if (ss_pid_ > 0) ::kill(pid_t(ss_pid_), SIGTERM);
    // The session's keyring outlives this test: leave no token behind for the
    // next program that starts in it.
    int argc = 1;
    char name[] = "e2e_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoro::waitFor(KeychainCredentialStore().write(QStringLiteral("token"), QString()));
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  // Runs the program with `journey`; a journey that stops on a failure ends
  // the program with status 3.
  // The panel and the origin live on the program's event loop: they start
  // before its first step and stop when the loop ends.
  int run(std::function<QCoro::Task<>()> journey) {
    return run_program(arguments_, [this, journey = std::move(journey)]() -> QCoro::Task<> {
      if (!panel_up_) {
        origin_ = std::make_unique<LocalOrigin>();
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] { origin_.reset(); });
        co_await journey();
        if (testing::Test::HasFailure()) QCoreApplication::exit(3);
        co_return;
      }
      panel_ = std::make_unique<DevPanel>(panel_options_);
      QString error;
      if (!panel_->start(QHostAddress::LocalHost, panel_port_, &error)) {
        ADD_FAILURE() << "dev panel: " << error.toStdString();
        QCoreApplication::exit(3);
        co_return;
      }
      AccountBook::Account terms;
      // A later run of the same case finds the panel's accounts file as it was left.
      if (!panel_->accounts().find(QStringLiteral("second@tavro.test"))) {
        EXPECT_FALSE(panel_->accounts().create(QStringLiteral("second@tavro.test"), QStringLiteral("second-pass"), terms));
      }
      origin_ = std::make_unique<LocalOrigin>();
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, [this] {
        panel_.reset();
        origin_.reset();
      });
      co_await journey();
      if (testing::Test::HasFailure()) QCoreApplication::exit(3);
    });
  }

  // Runs the program in a child process, so it can die the way a real one
  // does. With `kill_when_ready` the child is sent SIGKILL once its journey
  // calls ready(); -1 then, else the child's exit status (-2: it crashed).
  int run_in_child(std::function<QCoro::Task<>()> journey, bool kill_when_ready = false) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      ready_fd_ = fds[1];
      const int status = run(std::move(journey));
      ::_exit(testing::Test::HasFailure() && status == 0 ? 3 : status);
    }
    ::close(fds[1]);
    if (kill_when_ready) {
      pollfd wait{fds[0], POLLIN, 0};
      char byte = 0;
      // Generous: the child signs in and connects before it is ready.
      const bool ready = ::poll(&wait, 1, 90000) == 1 && ::read(fds[0], &byte, 1) == 1;
      ::kill(child, SIGKILL);
      if (!ready) ADD_FAILURE() << "the program never reached the point where it is killed";
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL && kill_when_ready ? -1 : -2;
    return WEXITSTATUS(status);
  }

  // In the child: the parent may kill it now.
  void ready() const {
    if (ready_fd_ >= 0) (void)!::write(ready_fd_, "k", 1);
  }

  struct SignalEnd {
    bool ready = false;
    int status = -1;  // the exit status; -1: it did not exit normally
    std::chrono::microseconds took{};  // from the signal to the process's end
  };

  // Runs the program in a child; once its journey calls ready(), `strike`
  // runs (killing what dies at the same moment) and the child gets `signal`.
  SignalEnd run_until_signal(std::function<QCoro::Task<>()> journey, int signal, const std::function<void()>& strike) {
    SignalEnd end;
    int fds[2];
    if (::pipe(fds) != 0) return end;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      ready_fd_ = fds[1];
      // Failures of earlier rounds came with the fork: only this run's count.
      const int failures_before = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      const int status = run(std::move(journey));
      const bool failed =
          testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > failures_before;
      ::_exit(failed && status == 0 ? 3 : status);
    }
    ::close(fds[1]);
    // The child's end is watched through a process descriptor: poll wakes at
    // the moment it ends, with no sampling interval in the figure.
    const int process = int(::syscall(SYS_pidfd_open, child, 0));
    pollfd wait{fds[0], POLLIN, 0};
    char byte = 0;
    end.ready = ::poll(&wait, 1, 120000) == 1 && ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    if (end.ready) {
      strike();
      const auto sent = std::chrono::steady_clock::now();
      ::kill(child, signal);
      pollfd ended{process, POLLIN, 0};
      const bool exited = ::poll(&ended, 1, 30000) == 1;
      end.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sent);
      if (!exited) ADD_FAILURE() << "the program did not end within 30 s of signal " << signal;
    }
    ::kill(child, SIGKILL);  // a no-op once it ended
    int status = 0;
    ::waitpid(child, &status, 0);
    if (process >= 0) ::close(process);
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    return end;
  }

  QByteArray file_bytes(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir home_;
  int lock_fd_ = -1;
  int ready_fd_ = -1;
  bool panel_up_ = true;
  quint16 http_port_ = 0;
  quint16 socks_port_ = 0;
  quint16 mixed_port_ = 0;
  qint64 ss_pid_ = 0;
  DevPanelOptions panel_options_;
  quint16 panel_port_ = 0;
  std::unique_ptr<DevPanel> panel_;
  std::unique_ptr<LocalOrigin> origin_;
  QStringList arguments_;
};

// Signs in through the sign-in screen; true once the tab shell shows and the
// core runs with the downloaded profile.
QCoro::Task<bool> sign_in(QString email, QString password) {
  if (!co_await until([] { return visible(QStringLiteral("sign_in_screen")) != nullptr; })) {
    ADD_FAILURE() << "the sign-in screen never showed";
    co_return false;
  }
  QWidget* screen = visible(QStringLiteral("sign_in_screen"));
  auto* email_field = screen->findChild<QLineEdit*>(QStringLiteral("email"));
  auto* password_field = screen->findChild<QLineEdit*>(QStringLiteral("password"));
  auto* submit = screen->findChild<QPushButton*>(QStringLiteral("primary"));
  if (!email_field || !password_field || !submit) {
    ADD_FAILURE() << "the sign-in form lacks its fields";
    co_return false;
  }
  email_field->setText(email);
  password_field->setText(password);
  submit->click();
  const bool started = co_await until(
      [] {
        return visible(QStringLiteral("tab_shell")) && core() && !core()->proxies().entry(QStringLiteral("ss-local")).isEmpty();
      },
      30s);
  if (!started) ADD_FAILURE() << "no tab shell with a core running the downloaded profile after signing in";
  co_return started;
}

// Outside the coroutine below: GCC 12 mis-compiles texts built in coroutine bodies.
QToolButton* rail_item(int index) { return visible<QToolButton>(QStringLiteral("rail_item_%1").arg(index)); }

QCoro::Task<bool> open_tab(int index) {
  // A shell that has just replaced the sign-in screen may not show its rail yet.
  if (!co_await until([index] { return rail_item(index) != nullptr; })) co_return false;
  QToolButton* item = rail_item(index);
  if (!item) co_return false;
  item->click();
  co_return co_await until([index] {
    const auto* tabs = ServiceRegistry::instance().find<TabController>();
    return tabs && tabs->index() == index;
  });
}

// The card of one group on the node selection screen, opened from the home tab.
QCoro::Task<QWidget*> group_card(QString group) {
  auto* home = anywhere<HomeTab>();
  if (!home || !home->isVisible()) co_return nullptr;
  if (!home->node_selection() || !home->node_selection()->isVisible()) home->node_row()->click();
  QWidget* found = nullptr;
  co_await until([&] {
    if (!home->node_selection()) return false;
    for (QWidget* card : home->node_selection()->findChildren<QWidget*>(QStringLiteral("group_card"))) {
      for (QWidget* child : card->findChildren<QWidget*>()) {
        if (child->property("group").toString() == group && card->isVisible()) {
          found = card;
          return true;
        }
      }
    }
    return false;
  });
  co_return found;
}

// The window as it looks now, for the README and a look by eye.
void save_screenshot(const QString& name) {
  QWidget* shell = visible(QStringLiteral("tab_shell"));
  if (!shell) return;
  const QString dir = qEnvironmentVariable("TAVRO_BINARY_DIR", QDir::tempPath()) + QStringLiteral("/screenshots");
  QDir().mkpath(dir);
  shell->window()->grab().save(dir + QStringLiteral("/e2e-") + name + QStringLiteral(".png"));
}

QToolButton* button_with_tip(QWidget* card, const QString& tip) {
  for (auto* button : card->findChildren<QToolButton*>()) {
    if (button->toolTip() == tip) return button;
  }
  return nullptr;
}

NodeChip* chip(QWidget* card, const QString& name) {
  for (auto* c : card->findChildren<NodeChip*>()) {
    if (c->name() == name) return c;
  }
  return nullptr;
}

void click(QWidget* widget) {
  const QPointF inside(10, 10);
  QMouseEvent press(QEvent::MouseButtonPress, inside, widget->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, widget->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QCoreApplication::sendEvent(widget, &release);
}

// The system proxy as GNOME holds it, in curl's words: "-x http://host:port"
// and "--socks5-hostname host:port".
struct GnomeProxy {
  QString mode;
  QString http;
  QString https;
  QString socks;
};

QCoro::Task<GnomeProxy> read_gnome_proxy() {
  GnomeProxy p;
  p.mode = co_await gnome_proxy(proxy_schema, QStringLiteral("mode"));
  for (auto [schema, target] : {std::pair{"http", &p.http}, {"https", &p.https}, {"socks", &p.socks}}) {
    const QString sub = proxy_schema + u'.' + QLatin1String(schema);
    *target = co_await gnome_proxy(sub, QStringLiteral("host")) + u':' + co_await gnome_proxy(sub, QStringLiteral("port"));
  }
  co_return p;
}

QCoro::Task<bool> listening(quint16 port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (co_await qCoro(socket).waitForConnected(500ms)) co_return true;
    co_await pause(100ms);
  }
  co_return false;
}

QCoro::Task<bool> gnome_mode_is(QString mode) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (co_await gnome_proxy(proxy_schema, QStringLiteral("mode")) == mode) co_return true;
    co_await pause(100ms);
  }
  ADD_FAILURE() << "GNOME proxy mode stays " << (co_await gnome_proxy(proxy_schema, QStringLiteral("mode"))).toStdString();
  co_return false;
}

// Fetches `url` with curl through the proxy; the body's size, -1 on failure.
QCoro::Task<qint64> fetch(QStringList proxy_arguments, QString url) {
  QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--noproxy"), QString(), QStringLiteral("--max-time"),
                        QStringLiteral("20"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                        QStringLiteral("%{size_download}")};
  arguments << proxy_arguments << url;
  const Finished got = co_await run_process(QStringLiteral("curl"), arguments, 30s);
  if (got.status != 0) {
    ADD_FAILURE() << "curl " << arguments.join(u' ').toStdString() << ": " << got.err.toStdString();
    co_return -1;
  }
  co_return got.out.toLongLong();
}

TEST_F(Journey, SignInConnectFetchMeasureSignOutAgainAndQuit) {
  int status = run([this]() -> QCoro::Task<> {
    STEP(co_await sign_in(panel_options_.demo_email, panel_options_.demo_password), "first sign-in");
    STEP(core()->proxies().entry(QStringLiteral("Proxy")).value(QLatin1String("type")).toString() == u"Selector",
         "the profile's select group is in the core");
    STEP(core()->proxies().entry(QStringLiteral("Auto")).value(QLatin1String("type")).toString() == u"URLTest",
         "the profile's url-test group is in the core");

    // The power button points GNOME at the engine.
    auto* home = anywhere<HomeTab>();
    STEP(home && home->isVisible(), "the home tab shows");
    home->power_button()->click();
    STEP(co_await until([] { return core()->system_proxy_on(); }), "the power button switches the proxy on");
    STEP(co_await gnome_mode_is(QStringLiteral("manual")), "GNOME proxy mode manual");
    STEP(co_await listening(mixed_port_), "the engine listens on the mixed port");
    STEP(co_await listening(socks_port_), "the engine listens on the socks port");
    GnomeProxy gnome = co_await read_gnome_proxy();
    const QString mixed = QStringLiteral("127.0.0.1:%1").arg(mixed_port_);
    const QString socks = QStringLiteral("127.0.0.1:%1").arg(socks_port_);
    STEP(gnome.mode == u"manual", "GNOME proxy mode " << gnome.mode.toStdString());
    STEP(gnome.http == mixed && gnome.https == mixed, "GNOME HTTP proxy " << gnome.http.toStdString());
    STEP(gnome.socks == socks, "GNOME SOCKS proxy " << gnome.socks.toStdString());
    save_screenshot(QStringLiteral("home-connected"));

    // In global mode every destination takes the chosen node, this origin on
    // 127.0.0.1 too. Through ss-local the origin sees the node's outbound
    // address (the ss-server binds 127.0.0.2); through DIRECT the engine's own.
    home->mode_switch()->click();
    STEP(co_await until([] { return core()->general() && core()->general()->mode == u"global"; }), "global mode");
    const QStringList through_http{QStringLiteral("-x"), QStringLiteral("http://") + gnome.http};
    const QStringList through_socks{QStringLiteral("--socks5-hostname"), gnome.socks};
    const std::pair<QString, QHostAddress> routes[] = {{QStringLiteral("ss-local"), QHostAddress(QStringLiteral("127.0.0.2"))},
                                                       {QStringLiteral("DIRECT"), QHostAddress(QHostAddress::LocalHost)}};
    for (const auto& [node, peer] : routes) {
      QWidget* card = co_await group_card(QStringLiteral("GLOBAL"));
      STEP(card && chip(card, node), "the " << node.toStdString() << " chip on the GLOBAL card");
      click(chip(card, node));
      STEP(co_await until([node = node] { return core()->selected_node() == node; }), "selecting " << node.toStdString());
      for (const QStringList& through : {through_http, through_socks}) {
        const qsizetype before = origin_->visits().size();
        STEP(co_await fetch(through, origin_->url(1000)) == 1000,
             "a page through " << through.join(u' ').toStdString() << " and " << node.toStdString());
        STEP(origin_->visits().size() == before + 1, "the origin saw the request once");
        STEP(origin_->visits().last().peer == peer,
             node.toStdString() << ": the request came from " << origin_->visits().last().peer.toString().toStdString());
      }
    }
    home->mode_switch()->click();
    STEP(co_await until([] { return core()->general() && core()->general()->mode == u"rule"; }), "rule mode again");

    // The rates (KiB/s) rise while a download runs. The origin holds the second
    // half of the page back until the core has reported the first, so the
    // one-second samples cannot all fall after the download's end.
    double top_rate = 0;
    QMetaObject::Connection watch = QObject::connect(core(), &CoreService::download_rate_changed,
                                                     [&top_rate](double rate) { top_rate = std::max(top_rate, rate); });
    const qint64 size = 6 * 1024 * 1024;
    auto download = fetch(through_http, origin_->held_url(size));
    const bool rate_seen = co_await until([&top_rate] { return top_rate > 100; }, 15s);
    origin_->release_held();
    QObject::disconnect(watch);
    STEP(co_await std::move(download) == size, "a download held half-way");
    STEP(rate_seen, "download rate during the download: " << top_rate);

    // The latency action fills every chip of the group.
    QWidget* card = co_await group_card(QStringLiteral("Proxy"));
    STEP(card, "the Proxy group's card after selecting");
    QToolButton* latency = button_with_tip(card, QStringLiteral("延迟测试"));
    STEP(latency, "the group's latency button");
    latency->click();
    const auto filled = [this] {
      QWidget* now = nullptr;
      auto* screen = anywhere<HomeTab>()->node_selection();
      if (!screen) return false;
      for (QWidget* c : screen->findChildren<QWidget*>(QStringLiteral("group_card"))) {
        if (chip(c, QStringLiteral("ss-local")) && chip(c, QStringLiteral("DIRECT"))) now = c;
      }
      if (!now) return false;
      const auto chips = now->findChildren<NodeChip*>();
      // A loopback DIRECT may measure 0 ms, which a chip shows as blank.
      return !chips.isEmpty() && std::all_of(chips.begin(), chips.end(), [](NodeChip* c) {
        auto* text = c->findChild<QLabel*>(QStringLiteral("latency_text"));
        return text && core()->delays().contains(c->name()) &&
               (!text->text().isEmpty() || core()->delays().value(c->name()) == 0);
      });
    };
    if (!co_await until(filled, 20s)) {
      for (auto* c : anywhere<HomeTab>()->node_selection()->findChildren<NodeChip*>()) {
        auto* text = c->findChild<QLabel*>(QStringLiteral("latency_text"));
        ADD_FAILURE() << c->name().toStdString() << ": " << (text ? text->text().toStdString() : "no label");
      }
      STEP(false, "latency figures on every chip");
    }
    co_await pause(300ms);
    save_screenshot(QStringLiteral("node-selection"));
    STEP(core()->delays().value(QStringLiteral("DIRECT"), -1) >= 0, "DIRECT has a measured latency");
    STEP(core()->delays().value(QStringLiteral("ss-local"), -1) >= 0, "ss-local has a measured latency");

    // Sign-out switches the proxy off and takes the core away.
    STEP(co_await open_tab(2), "the personal centre tab");
    auto* sign_out = visible<QPushButton>(QStringLiteral("sign_out"));
    STEP(sign_out, "the sign-out button");
    sign_out->click();
    STEP(co_await until([] { return visible(QStringLiteral("sign_in_screen")) && !core(); }),
         "sign-out shows the sign-in screen without a core");
    STEP(co_await gnome_mode_is(QStringLiteral("none")), "GNOME proxy mode none after sign-out");

    // A second account signs in; its subscription card's button moves the new
    // shell to the store.
    STEP(co_await sign_in(QStringLiteral("second@tavro.test"), QStringLiteral("second-pass")), "second sign-in");
    STEP(co_await open_tab(2), "the new shell's personal centre tab");
    STEP(co_await until([] { return visible<QPushButton>(QStringLiteral("buy")) != nullptr; }),
         "the subscription card offers to buy a plan");
    visible<QPushButton>(QStringLiteral("buy"))->click();
    STEP(co_await until([] { return ServiceRegistry::instance().find<TabController>()->index() == 1; }),
         "the card's button moves to the store tab");
    STEP(co_await until([] { return visible(QStringLiteral("store_screen")) != nullptr; }), "the store shows");

    // Connected again, then the tray's exit switches the proxy off and ends the program.
    STEP(co_await open_tab(0), "the home tab");
    anywhere<HomeTab>()->power_button()->click();
    STEP(co_await until([] { return core()->system_proxy_on(); }), "the proxy on again");
    STEP(co_await gnome_mode_is(QStringLiteral("manual")), "GNOME proxy on again");
    auto* exit_item = anywhere<QAction>(QStringLiteral("exit"));
    STEP(exit_item && exit_item->text() == u"退出", "the tray's exit item");
    exit_item->trigger();
  });
  EXPECT_EQ(status, 0);
  QProcess gsettings;
  gsettings.setProcessEnvironment(gsettings_environment());
  gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), proxy_schema, QStringLiteral("mode")});
  ASSERT_TRUE(gsettings.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed(), QStringLiteral("'none'"));
}

TEST_F(Journey, QuitFromTheTrayBeforeSigningIn) {
  int status = run([]() -> QCoro::Task<> {
    STEP(co_await until([] { return visible(QStringLiteral("sign_in_screen")) != nullptr; }), "the sign-in screen");
    auto* exit_item = anywhere<QAction>(QStringLiteral("exit"));
    STEP(exit_item, "the tray's exit item");
    exit_item->trigger();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(Journey, PanelDownAndBrokenProfileKeepTheLastGoodProfile) {
  int status = run([this]() -> QCoro::Task<> {
    STEP(co_await sign_in(panel_options_.demo_email, panel_options_.demo_password), "sign-in");
    const QStringList names = core()->proxies().names();
    const QString profile = core()->active_profile();
    const auto profile_text = [profile] {
      QFile file(core()->home_dir().filePath(profile));
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray good = profile_text();
    STEP(good.contains("ss-local") && good.contains("MATCH,Proxy"), "the downloaded profile is on disk");
    const QStringList through{QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixed_port_)};
    STEP(co_await listening(mixed_port_), "the engine listens on the mixed port");
    STEP(co_await fetch(through, origin_->url(100)) == 100, "a page through the engine");

    QWidget* card = co_await group_card(QStringLiteral("Proxy"));
    STEP(card, "the Proxy group's card");
    const QString update_tip = QStringLiteral("更新节点信息");
    const QString profile_path = QStringLiteral("/api/v1/client/subscribe");

    // A download cut off half-way, then no panel at all.
    for (int round = 0; round < 2; ++round) {
      if (round == 0) {
        panel_->options().profile_fault = QStringLiteral("truncated");
      } else {
        panel_.reset();
      }
      const int asked = panel_ ? panel_->count(profile_path) : 0;
      QToolButton* update = button_with_tip(card, update_tip);
      STEP(update, "the group's update button");
      update->click();
      if (panel_) {
        STEP(co_await until([&] { return panel_->count(profile_path) > asked; }), "the profile asked for again");
      }
      co_await pause(1500ms);
      STEP(core(), "the core is still there");
      STEP(core()->active_profile() == profile, "the active profile stays " << profile.toStdString());
      STEP(core()->proxies().names() == names, "the nodes stay as they were");
      STEP(profile_text() == good, "the profile on disk stays the last good one");
      STEP(co_await fetch(through, origin_->url(100)) == 100, "traffic still flows");
      card = co_await group_card(QStringLiteral("Proxy"));
      STEP(card, "the Proxy group's card again");
    }

    auto* exit_item = anywhere<QAction>(QStringLiteral("exit"));
    STEP(exit_item, "the tray's exit item");
    exit_item->trigger();
  });
  EXPECT_EQ(status, 0);
}

// SIGKILL while a profile download is under way, with the system proxy on:
// the next start, with the panel gone, finds the preferences whole and clears
// the proxy the dead run left pointing at its closed port; the start after,
// with the panel up but its profile broken, runs the last good profile.
TEST_F(Journey, KilledDuringAProfileDownloadKeepsTheLastGoodProfileAndClearsTheProxy) {
  const QString saved_profile = home_.filePath(QStringLiteral("good-profile.yaml"));
  const QString clash_home = home_.filePath(QStringLiteral("data/tavro-pro/clash"));
  const QString profile_path = QStringLiteral("/api/v1/client/subscribe");

  const int killed = run_in_child(
      [&]() -> QCoro::Task<> {
        STEP(co_await sign_in(panel_options_.demo_email, panel_options_.demo_password), "sign-in");
        STEP(core()->home_dir().absolutePath() == QDir(clash_home).absolutePath(),
             "the core's home is " << core()->home_dir().absolutePath().toStdString());
        STEP(QFile::copy(core()->home_dir().filePath(QStringLiteral("velk.yaml")), saved_profile), "the profile saved aside");
        auto* home = anywhere<HomeTab>();
        STEP(home && home->isVisible(), "the home tab shows");
        home->power_button()->click();
        STEP(co_await until([] { return core()->system_proxy_on(); }), "the power button switches the proxy on");
        STEP(co_await gnome_mode_is(QStringLiteral("manual")), "GNOME proxy mode manual");

        // The next profile answer sends half, then stalls: the kill lands mid-transfer.
        panel_->options().profile_fault = QStringLiteral("stall");
        const int asked = panel_->count(profile_path);
        QWidget* card = co_await group_card(QStringLiteral("Proxy"));
        STEP(card, "the Proxy group's card");
        QToolButton* update = button_with_tip(card, QStringLiteral("更新节点信息"));
        STEP(update, "the group's update button");
        update->click();
        STEP(co_await until([&] { return panel_->count(profile_path) > asked; }), "the profile asked for again");
        STEP(co_await until([] { return QFile::exists(core()->home_dir().filePath(QStringLiteral("velk.yaml.part"))); }),
             "the download under way");
        co_await pause(300ms);
        ready();
        co_await pause(60s);
        ADD_FAILURE() << "not killed";
      },
      true);
  ASSERT_EQ(killed, -1) << "the first run ended before it was killed";
  const QByteArray good = file_bytes(saved_profile);
  ASSERT_TRUE(good.contains("ss-local")) << "the profile before the kill";
  EXPECT_EQ(file_bytes(clash_home + QStringLiteral("/velk.yaml")), good) << "the killed download touched the profile";
  {
    QProcess gsettings;
    gsettings.setProcessEnvironment(gsettings_environment());
    gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), proxy_schema, QStringLiteral("mode")});
    ASSERT_TRUE(gsettings.waitForFinished(10000));
    ASSERT_EQ(QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed(), QStringLiteral("'manual'"))
        << "the killed run should have left the proxy set";
  }
  const QString kioslaverc = home_.filePath(QStringLiteral("config/kioslaverc"));
  ASSERT_TRUE(file_bytes(kioslaverc).contains("ProxyType=1")) << "the killed run should have set KDE's proxy too";

  panel_up_ = false;
  const int without_panel = run_in_child([&]() -> QCoro::Task<> {
    STEP(co_await until([] { return visible(QStringLiteral("sign_in_screen")) != nullptr; }),
         "without a panel the start shows the sign-in screen");
    STEP(co_await gnome_mode_is(QStringLiteral("none")), "the dead run's proxy is cleared without any sign-in");
    STEP(file_bytes(kioslaverc).contains("ProxyType=0"), "KDE's proxy is cleared too");
    const PreferencesStore& prefs = PreferencesStore::instance();
    STEP(prefs.get_int(QStringLiteral("mixed-port"), 0) == mixed_port_ &&
             prefs.get_int(QStringLiteral("socks-port"), 0) == socks_port_ &&
             prefs.get_int(QStringLiteral("http-port"), 0) == http_port_,
         "the stored ports are intact");
    STEP(prefs.get_text(QStringLiteral("yaml"), QString()) == u"velk.yaml", "the active profile's name is intact");
    STEP(!prefs.get_bool(QStringLiteral("system_proxy"), true), "the proxy is recorded as off");
    auto* exit_item = anywhere<QAction>(QStringLiteral("exit"));
    STEP(exit_item, "the tray's exit item");
    exit_item->trigger();
  });
  EXPECT_EQ(without_panel, 0);

  panel_up_ = true;
  panel_options_.profile_fault = QStringLiteral("500");
  const int with_panel = run_in_child([&]() -> QCoro::Task<> {
    STEP(co_await until(
             [] {
               return visible(QStringLiteral("tab_shell")) && core() &&
                      !core()->proxies().entry(QStringLiteral("ss-local")).isEmpty();
             },
             30s),
         "signed in again, the core runs the profile's nodes");
    STEP(panel_->count(profile_path) >= 1, "the profile was asked for");
    STEP(core()->active_profile() == u"velk.yaml", "the active profile is " << core()->active_profile().toStdString());
    STEP(file_bytes(core()->home_dir().filePath(QStringLiteral("velk.yaml"))) == good, "the last good profile on disk");
    STEP(!QFile::exists(core()->home_dir().filePath(QStringLiteral("velk.yaml.part"))), "no half download left");
    STEP(co_await listening(mixed_port_), "the engine listens on the mixed port");
    const QStringList through{QStringLiteral("-x"), QStringLiteral("http://127.0.0.1:%1").arg(mixed_port_)};
    STEP(co_await fetch(through, origin_->url(100)) == 100, "traffic flows through the last good profile");
    STEP(co_await gnome_mode_is(QStringLiteral("none")), "the proxy stays off");
    auto* exit_item = anywhere<QAction>(QStringLiteral("exit"));
    STEP(exit_item, "the tray's exit item");
    exit_item->trigger();
  });
  EXPECT_EQ(with_panel, 0);

  // The two later starts, as the program logged them: without a panel the
  // stored token signs nobody in and the core is skipped; with it the core
  // starts between the account's answer and the plans.
  const QString log = QString::fromUtf8(file_bytes(home_.filePath(QStringLiteral("data/tavro-pro/logs/tavro.log"))));
  QList<QStringList> starts;
  static const QRegularExpression step(R"re(Start-up step( skipped)?: "([^"]+)")re");
  for (const QString& line : log.split(u'\n')) {
    if (line.contains(QStringLiteral("tavro.shell: Tavro Pro ")) && line.endsWith(QStringLiteral(" starting"))) {
      starts.append(QStringList());
    }
    const auto found = step.match(line);
    if (found.hasMatch() && !starts.isEmpty()) {
      starts.back() << (found.captured(1).isEmpty() ? found.captured(2) : QStringLiteral("(skipped) ") + found.captured(2));
    }
  }
  const auto sequence = [](const QString& core) {
    return QStringList{QStringLiteral("PreferencesStore"), QStringLiteral("Stale system proxy"),
                       QStringLiteral("NotificationService"), QStringLiteral("PanelConnection"),
                       QStringLiteral("AccountService"), QStringLiteral("is_signed_in"), core,
                       QStringLiteral("PlansService"), QStringLiteral("LaunchAtLoginService"),
                       QStringLiteral("ThemeController"), QStringLiteral("RootView"),
                       QStringLiteral("Window and tray")};
  };
  ASSERT_GE(starts.size(), 2) << log.toStdString();
  EXPECT_EQ(starts[starts.size() - 2], sequence(QStringLiteral("(skipped) CoreService")));
  EXPECT_EQ(starts.back(), sequence(QStringLiteral("CoreService")));
}


// A helper process of the test, started with its output discarded.
pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

// Waits (outside any event loop) until something accepts on the port.
bool accepts(quint16 port) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) return true;
    ::usleep(50000);
  }
  return false;
}

QString gnome_mode_now() {
  QProcess gsettings;
  gsettings.setProcessEnvironment(gsettings_environment());
  gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), proxy_schema, QStringLiteral("mode")});
  gsettings.waitForFinished(10000);
  return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
}

// Twenty rounds of one termination signal at a moment drawn from a seeded
// generator: during the start-up, connected with the proxy on, connected while
// the panel and the node are killed at the same moment, and while the profile
// download hangs half-way. Each must end the program within 3 s of the signal
// with the GNOME and KDE proxy off. The panel and the node are processes of
// their own here, so they can die with the program.
TEST_F(Journey, EverySignalEndsTheProgramWithinThreeSecondsWithTheProxyOff) {
  enum class Moment { start_up, connected, panel_and_node_killed, download_hanging };
  const char* const moment_names[] = {"start-up", "connected", "panel and node killed", "download hanging"};
  const int signals_sent[] = {SIGINT, SIGTERM, SIGHUP};
  constexpr unsigned seed = 20261231;
  std::mt19937 random(seed);

  const std::string bin = qEnvironmentVariable("TAVRO_BINARY_DIR").toStdString() + "/bin/";
  const quint16 node_port = free_port();
  const std::string node_spec = "{name: ss-local, type: ss, server: 127.0.0.1, port: " + std::to_string(node_port) +
                                ", cipher: aes-256-gcm, password: e2e-node-secret}";
  const QString clash_home = home_.filePath(QStringLiteral("data/tavro-pro/clash"));
  const QString kioslaverc = home_.filePath(QStringLiteral("config/kioslaverc"));
  pid_t panel = -1;
  pid_t node = -1;
  const auto start_node = [&] {
    if (node > 0) return true;
    node = spawn({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(node_port), "-b", "127.0.0.2", "-k",
                  "e2e-node-secret", "-m", "aes-256-gcm"});
    return node > 0 && accepts(node_port);
  };
  const auto start_panel = [&](bool hanging_download) {
    stop(panel);
    std::vector<std::string> args{bin + "tavro-dev-panel", "--port", std::to_string(panel_port_), "--data-dir",
                                  home_.filePath(QStringLiteral("panel-process")).toStdString(), "--node", node_spec,
                                  "--demo-email", panel_options_.demo_email.toStdString(), "--demo-password",
                                  panel_options_.demo_password.toStdString(), "--mixed-port", "0"};
    if (hanging_download) args.insert(args.end(), {"--profile-fault", "stall"});
    panel = spawn(args);
    return panel > 0 && accepts(panel_port_);
  };
  panel_up_ = false;  // the panel is the process above, not one inside the program

  // Five rounds of each moment in a seeded order; the first round signs in
  // (connected), the later ones start signed in.
  std::vector<Moment> moments;
  for (int i = 0; i < 20; ++i) moments.push_back(Moment((i + 1) % 4));
  std::shuffle(moments.begin() + 1, moments.end(), random);

  std::vector<double> took_ms;
  int forced = 0;
  for (int round = 0; round < int(moments.size()); ++round) {
    const Moment moment = moments[std::size_t(round)];
    const int signal = signals_sent[std::uniform_int_distribution<int>(0, 2)(random)];
    const auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1500)(random));
    const std::string what = "round " + std::to_string(round) + " (" + moment_names[int(moment)] + ", signal " +
                             std::to_string(signal) + ", " + std::to_string(delay.count()) + " ms in)";
    ASSERT_TRUE(start_node()) << "ss-server (shadowsocks-libev) is needed as the profile's node";
    ASSERT_TRUE(start_panel(moment == Moment::download_hanging)) << "tavro-dev-panel did not start";

    const auto journey = [&, moment, delay, round]() -> QCoro::Task<> {
      if (round == 0) {
        STEP(co_await sign_in(panel_options_.demo_email, panel_options_.demo_password), "sign-in");
      }
      if (moment == Moment::start_up) {
        co_await pause(delay);
      } else if (moment == Moment::download_hanging) {
        STEP(co_await until(
                 [&] { return !QDir(clash_home).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty(); }, 60s),
             "the profile download under way");
        co_await pause(delay / 3);
      } else {
        STEP(co_await until(
                 [] {
                   return visible(QStringLiteral("tab_shell")) && core() &&
                          !core()->proxies().entry(QStringLiteral("ss-local")).isEmpty();
                 },
                 60s),
             "signed in, the core runs the profile's nodes");
        auto* home = anywhere<HomeTab>();
        STEP(home && home->isVisible(), "the home tab shows");
        home->power_button()->click();
        STEP(co_await until([] { return core()->system_proxy_on(); }), "the power button switches the proxy on");
        STEP(co_await gnome_mode_is(QStringLiteral("manual")), "GNOME proxy mode manual");
        co_await pause(delay / 3);
      }
      ready();
      co_await pause(120s);
    };
    const SignalEnd end = run_until_signal(journey, signal, [&] {
      if (moment != Moment::panel_and_node_killed) return;
      ::kill(panel, SIGKILL);
      ::kill(node, SIGKILL);
    });
    if (moment == Moment::panel_and_node_killed) {
      stop(panel);
      stop(node);
    }
    ASSERT_TRUE(end.ready) << what << ": the program never reached its moment";
    const double ms = double(end.took.count()) / 1000.0;
    took_ms.push_back(ms);
    if (end.status != 0) ++forced;
    std::cout << what << ": ended " << ms << " ms after the signal, status " << end.status << std::endl;
    EXPECT_LT(ms, 3000.0) << what;
    EXPECT_TRUE(end.status == 0 || end.status == 128 + signal) << what << ": status " << end.status;
    EXPECT_EQ(gnome_mode_now(), QStringLiteral("'none'")) << what;
    EXPECT_FALSE(file_bytes(kioslaverc).contains("ProxyType=1")) << what;
  }
  stop(panel);
  stop(node);
  std::sort(took_ms.begin(), took_ms.end());
  std::cout << "signal to exit, " << took_ms.size() << " rounds (seed " << seed << "): min " << took_ms.front()
            << " ms, median " << took_ms[took_ms.size() / 2] << " ms, max " << took_ms.back() << " ms; " << forced
            << " ended by the deadline" << std::endl;
}


// A crash of the running program (an abort, as an uncaught exception or a
// qFatal ends in) with the proxy on: it is off before the process is gone.
TEST_F(Journey, CrashWhileConnectedLeavesTheProxyOff) {
  const int crashed = run_in_child([&]() -> QCoro::Task<> {
    STEP(co_await sign_in(panel_options_.demo_email, panel_options_.demo_password), "sign-in");
    auto* home = anywhere<HomeTab>();
    STEP(home && home->isVisible(), "the home tab shows");
    home->power_button()->click();
    STEP(co_await until([] { return core()->system_proxy_on(); }), "the power button switches the proxy on");
    STEP(co_await gnome_mode_is(QStringLiteral("manual")), "GNOME proxy mode manual");
    std::abort();
  });
  EXPECT_EQ(crashed, -2) << "the program should have died of its abort";
  EXPECT_EQ(gnome_mode_now(), QStringLiteral("'none'"));
  EXPECT_TRUE(file_bytes(home_.filePath(QStringLiteral("config/kioslaverc"))).contains("ProxyType=0"));
}

}  // namespace
}  // namespace tavro::e2e

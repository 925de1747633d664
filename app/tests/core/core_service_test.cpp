/*
 * Runs the core service against a real engine, or a partial one, in a temporary home directory. A
 * typical case sets preferences and the subscription address, starts a service through
 * CoreFixture, awaits an operation with QCoro::waitFor, and then compares the files on disk, the
 * stored preferences and what the engine reports. Local HTTP servers play the subscription and
 * provider hosts, and a ManualScheduler drives the timed work. Preferences, the subscription
 * address cache, the locale and the controller client are process-wide, so cases set what they
 * depend on and several put it back at their end.
 */
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/controller_client.hpp"
#include "core/core_bridge.hpp"
#include "core/core_service.hpp"
#include "screens/subscription_card.hpp"
#include "shell/start_up_error_box.hpp"

#include "core_fixture.hpp"
#include "fake_panel.hpp"
#include "gsettings_lock.hpp"
#include "platform/linux/gnome_kde_system_proxy.hpp"
#include "test_http_server.hpp"
#include "tests/support/manual_scheduler.hpp"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

#include "qt_print.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

PreferencesStore& prefs() { return PreferencesStore::instance(); }

// What a service asked the shell to draw.
struct Toasts {
  // The context object is the receiver, so the connection ends with this Toasts even when the
  // service lives on.
  explicit Toasts(CoreService* service) {
    QObject::connect(service, &CoreService::toast_requested, &context, [this](const QString& t) { texts << t; });
  }
  QObject context;
  QStringList texts;
};

// Port 9 on loopback stands for a node nobody has to run, since loading and selecting do not
// connect to it. Several tests insert text by replacing the "MATCH,DIRECT" line, the "proxies:
// [n1, DIRECT]" line or "proxy-groups:", so those must stay byte for byte, indentation included,
// or the replacements do nothing.
const QByteArray node_profile = R"(mixed-port: 0
mode: rule
proxies:
  - name: n1
    type: socks5
    server: 127.0.0.1
    port: 9
proxy-groups:
  - name: Proxy
    type: select
    proxies: [n1, DIRECT]
rules:
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)";

class CoreServiceTest : public ::testing::Test {
protected:
  // An empty name gives the home directory itself, with its trailing slash.
  QString home(const QString& name = {}) const { return fixture.data.path() + QStringLiteral("/clash/") + name; }
  // A member, so it outlives the services made in a test body, along with the data directory they
  // work in.
  CoreFixture fixture;
};

TEST_F(CoreServiceTest, FirstAndLaterStartPrepareTheHomeDirectory) {
  const QString asset = read_file(binary_dir() + QStringLiteral("/assets/tp/clash/config.yaml"));
  ASSERT_FALSE(asset.isEmpty()) << "built-in config.yaml missing from the build tree";
  {
    auto first = fixture.start_service();
    ASSERT_TRUE(first);
    // The first start creates the directory and copies the built-in profile into it unchanged.
    EXPECT_EQ(read_file(home(QStringLiteral("config.yaml"))), asset);
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("Country.mmdb"))));
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("clash.lock"))));
    EXPECT_TRUE(first->holds_lock());
    EXPECT_TRUE(first->traffic_refresh_running());
    // The ports of the built-in profile are 0: the stored ones are opened instead.
    ASSERT_TRUE(first->general());
    EXPECT_EQ(first->general()->mixed_port, prefs().get_int(QStringLiteral("mixed-port"), 0));
    EXPECT_EQ(first->general()->port, prefs().get_int(QStringLiteral("http-port"), 0));
    EXPECT_EQ(first->general()->socks_port, prefs().get_int(QStringLiteral("socks-port"), 0));

    LogCapture log;
    // The first instance's download in flight is not the second's to remove.
    write_file(home(QStringLiteral("velk.yaml.part")), "in flight");
    // Starts while the first service still holds the lock. It must run all the same, without the
    // lock and with an error in the log, and leave alone files that belong to the holder.
    auto second = fixture.start_service(false);
    ASSERT_TRUE(second);
    EXPECT_TRUE(log.contains(QStringLiteral("acquire lock error")));
    EXPECT_FALSE(second->holds_lock());
    EXPECT_TRUE(QFile::exists(home(QStringLiteral("velk.yaml.part"))));
    QCoro::waitFor(first->close());
    QCoro::waitFor(second->close());
    EXPECT_FALSE(first->traffic_refresh_running());
  }
  // Both services are gone by now, so the next one can take the lock. It must put the built-in
  // config.yaml back over the edit, keep the user's database and the last good subscription
  // profile, and remove the part file left by the interrupted download.
  write_file(home(QStringLiteral("config.yaml")), "edited: true\n");
  write_file(home(QStringLiteral("Country.mmdb")), "user database");
  write_file(home(QStringLiteral("velk.yaml")), node_profile);
  write_file(home(QStringLiteral("velk.yaml.part")), "mixed-port: 0\nproxies:\n  - name: cut");  // a killed download
  auto later = fixture.start_service();
  ASSERT_TRUE(later);
  EXPECT_EQ(read_file(home(QStringLiteral("config.yaml"))), asset);
  EXPECT_EQ(read_file(home(QStringLiteral("Country.mmdb"))), QStringLiteral("user database"));
  EXPECT_TRUE(later->holds_lock());
  EXPECT_FALSE(QFile::exists(home(QStringLiteral("velk.yaml.part"))));
  EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), node_profile);
}

TEST_F(CoreServiceTest, RefreshFindsYamlFilesInHomeOnly) {
  auto service = fixture.start_service();
  // The extension counts in any case, while a profile in a subdirectory and a file of another type
  // are left out.
  write_file(home(QStringLiteral("Other.YAML")), node_profile);
  write_file(home(QStringLiteral("sub/deep.yaml")), node_profile);
  write_file(home(QStringLiteral("notes.txt")), "x");
  EXPECT_EQ(service->refresh(), QString());
  QStringList names;
  for (const QString& f : service->profile_files()) names << QFileInfo(f).fileName();
  // Sorting makes the order predictable; a capital letter comes before small ones, so "Other.YAML"
  // is first.
  names.sort();
  EXPECT_EQ(names, (QStringList{"Other.YAML", "config.yaml"}));
}

TEST_F(CoreServiceTest, ApplyProfileLoadsValidAndDeletesRefusedProfiles) {
  auto service = fixture.start_service();
  const QString good = home(QStringLiteral("mine.yaml"));
  write_file(good, node_profile);
  // The result has two levels: the outer one tells whether the operation went through, the value
  // inside whether the engine accepted the profile.
  const auto applied = QCoro::waitFor(service->apply_profile(good));
  ASSERT_TRUE(applied) << applied.error.toStdString();
  EXPECT_TRUE(*applied.value);
  EXPECT_EQ(read_file(good).toUtf8(), node_profile);  // no rule providers: bytes unchanged
  EXPECT_EQ(service->active_profile(), QStringLiteral("mine.yaml"));
  // The active profile is also stored by file name under "yaml".
  EXPECT_EQ(prefs().get_text(QStringLiteral("yaml"), QString()), QStringLiteral("mine.yaml"));
  service->refresh();
  EXPECT_EQ(service->selector_groups(), QStringList{"Proxy"});

  const QString bad = home(QStringLiteral("bad.yaml"));
  // Here proxies is a number instead of a list, which the engine refuses.
  write_file(bad, "proxies: 3\nrules: [MATCH]\n");
  const auto refused = QCoro::waitFor(service->apply_profile(bad));
  ASSERT_TRUE(refused);
  // A refused profile is not an error of the call: the result holds false, the file is deleted,
  // and the profile in force stays as it was.
  EXPECT_FALSE(*refused.value);
  EXPECT_FALSE(QFile::exists(bad));
  EXPECT_EQ(service->active_profile(), QStringLiteral("mine.yaml"));

  EXPECT_TRUE(QCoro::waitFor(service->apply_default_profile()));
  EXPECT_EQ(service->active_profile(), QStringLiteral("config.yaml"));
}

TEST_F(CoreServiceTest, DefaultProfileWithoutHomeFailsWithLog) {
  QString error;
  // Constructed but never started, so the home directory has not been prepared and there is no
  // built-in profile to load.
  auto service = CoreService::construct(fixture.options(), &error);
  ASSERT_TRUE(service) << error.toStdString();
  LogCapture log;
  EXPECT_FALSE(QCoro::waitFor(service->apply_default_profile()));
  EXPECT_TRUE(log.contains(QStringLiteral("change yaml error")));
}

TEST_F(CoreServiceTest, SubscriptionDownloadKeepsTheLastGoodProfile) {
  QByteArray answer_mode = "good";
  // The handler reads answer_mode at each request, so the test switches the server's behaviour by
  // assigning to it.
  TestHttpServer server([&](const TestHttpServer::Request&) -> TestHttpServer::Answer {
    if (answer_mode == "good") return TestHttpServer::ok(node_profile);
    if (answer_mode == "html") return TestHttpServer::ok("<html><body>Sign in</body></html>", "text/html");
    if (answer_mode == "garbage") return TestHttpServer::ok("proxies: [{{{\n\x01\x02", "text/yaml");
    if (answer_mode == "status_500") return TestHttpServer::status(500, "<html>Internal Server Error</html>");
    // An empty answer sends nothing, so the download ends by the one-second receive time-out set
    // in the fixture.
    if (answer_mode == "silent") return {};
    // Promises 5000 bytes and sends just the profile, so the transfer breaks off with what would
    // pass as a valid file.
    return {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + node_profile, 100};
  });
  // The token in the path as many panels hand it out, and one in the query.
  const QString url = server.url(QStringLiteral("/link/path-tok-515?token=query-tok-616")).toString();
  *fixture.subscription = url;
  // The cache belongs to the process; an address left in it would be used in place of the one set
  // above.
  CoreService::subscription_url_cache().reset();
  LogCapture log;
  auto service = fixture.start_service();
  ASSERT_TRUE(service);
  EXPECT_TRUE(log.contains(QStringLiteral("got sub url: http://127.0.0.1/…")));
  // Neither token may reach the log, whether it stood in the path or in the query.
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("path-tok-515")) || line.contains(QStringLiteral("query-tok-616")))
        << line.toStdString();
  }
  EXPECT_EQ(service->active_profile(), QStringLiteral("velk.yaml"));
  EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), node_profile);
  // Stored as scheme and host only: neither token is kept.
  EXPECT_EQ(prefs().get_text(QStringLiteral("profile_velk"), QString()), QStringLiteral("http://127.0.0.1/…"));
  EXPECT_TRUE(server.requests().first().headers.contains("User-Agent: clash\r\n"));
  // The node list of the good profile, compared after each fault to show that the engine kept it
  // too.
  const QStringList nodes = service->proxies().names();
  ASSERT_TRUE(nodes.contains(QStringLiteral("n1")));

  // One way for an update to go wrong. "html" and "garbage" arrive complete, so they are judged as
  // profiles and refused; with the others there is no complete download to judge.
  struct Fault {
    QByteArray mode;
    bool reapplied;  // the download failed, so the profile on disk is loaded again
  };
  // "refused" points the download at a port where nothing listens, "dribbling"
  // at one that never stops sending a byte now and then, "endless" at one that
  // sends without end as fast as it can (stopped by the size cap, not the time-out).
  testing::DribblingServer dribbler;
  testing::EndlessServer endless;
  // "empty" is a panel that hands out "" as the subscription address.
  for (const Fault& fault : {Fault{"broken", true}, Fault{"status_500", true}, Fault{"silent", true},
                             Fault{"refused", true}, Fault{"dribbling", true}, Fault{"endless", true},
                             Fault{"empty", true}, Fault{"html", false}, Fault{"garbage", false}}) {
    SCOPED_TRACE(fault.mode.constData());
    answer_mode = fault.mode;
    *fixture.subscription = fault.mode == "empty" ? QString() : url;
    // The faults that need another server change the address here, in the cache the download reads
    // first. For "empty" the cache holds nothing, so the service asks its source, which now gives
    // an empty text.
    CoreService::subscription_url_cache() =
        fault.mode == "empty" ? std::nullopt :
        std::optional<QString>(
        fault.mode == "refused"     ? QStringLiteral("http://127.0.0.1:%1/sub?token=1").arg(free_port())
        : fault.mode == "dribbling" ? dribbler.address() + QStringLiteral("/sub?token=1")
        : fault.mode == "endless"   ? endless.address() + QStringLiteral("/sub?token=1")
                                    : url);
    Toasts toasts(service.get());
    QElapsedTimer timer;
    timer.start();
    const auto result = QCoro::waitFor(service->load_subscription_profile());
    // The time-outs are one second each, but a server that dribbles bytes keeps resetting a wait
    // for the next one, so this bound also requires a limit on the transfer as a whole.
    EXPECT_LT(timer.elapsed(), 5000);
    ASSERT_TRUE(result) << result.error.toStdString();
    EXPECT_EQ(*result.value, fault.reapplied);
    // The old profile must be whole and no part file left, so a new text may not be written over
    // the good one before it is accepted.
    EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), node_profile);
    EXPECT_FALSE(QFile::exists(home(QStringLiteral("velk.yaml.part"))));
    ASSERT_GE(toasts.texts.size(), 1);
    EXPECT_TRUE(toasts.texts.first().startsWith(QStringLiteral("Error: "))) << toasts.texts.first().toStdString();
    EXPECT_FALSE(toasts.texts.first().contains(QStringLiteral("token=1"))) << "the address carries the subscription's token";
    if (fault.mode == "endless") {
      // Shows that the size cap ended this transfer and not the time-out, which would also have
      // produced an error.
      EXPECT_TRUE(toasts.texts.first().endsWith(QStringLiteral("is larger than 32 MiB"))) << toasts.texts.first().toStdString();
    }
    EXPECT_EQ(service->active_profile(), QStringLiteral("velk.yaml"));
    EXPECT_EQ(service->proxies().names(), nodes);
  }
  // Empties the process-wide cache, so the address of this test's server is not used by a later
  // one.
  CoreService::subscription_url_cache().reset();
}

TEST_F(CoreServiceTest, ServerHeadersSetTheScheduleAndTheCardsFigures) {
  constexpr qint64 gib = 1024LL * 1024 * 1024;
  // 1 GiB up and 1 GiB down out of 10 GiB. The handler reads this text and the status below at
  // each request, so the test changes both between updates.
  QByteArray userinfo = "upload=1073741824; download=1073741824; total=10737418240";
  int status = 200;
  TestHttpServer server([&](const TestHttpServer::Request&) -> TestHttpServer::Answer {
    if (status != 200) return TestHttpServer::status(status, "<html>Bad Gateway</html>");
    return {"HTTP/1.1 200 OK\r\nContent-Type: text/yaml\r\nsubscription-userinfo: " + userinfo +
            "\r\nprofile-update-interval: 6\r\nContent-Length: " + QByteArray::number(node_profile.size()) +
            "\r\n\r\n" + node_profile};
  });
  // A fixed moment, so that due times can be compared exactly.
  ManualScheduler clock(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC));
  fixture.clock = &clock;
  *fixture.subscription = server.url(QStringLiteral("/sub")).toString();
  CoreService::subscription_url_cache().reset();
  // The user's own choice of twelve hours, which the server's header of six has to override.
  QCoro::waitFor(prefs().set(SubscriptionSchedule::interval_key(), QStringLiteral("12")));
  auto started = fixture.start_service();
  ASSERT_TRUE(started);
  // The header names no fourth figure, so the last field stays empty.
  EXPECT_EQ(started->subscription_usage(), (SubscriptionUsage{gib, gib, 10 * gib, std::nullopt}));
  EXPECT_EQ(prefs().get_text(CoreService::subscription_updated_key(), QString()), clock.now().toString(Qt::ISODate));
  // The server's six hours over the user's twelve.
  EXPECT_EQ(started->subscription_schedule().next_due(), clock.now().addSecs(6 * 3600));

  // The card finds the service through the registry, so the service is handed over to it. The
  // reference stays usable until the service is removed at the end.
  CoreService& core = ServiceRegistry::instance().add(std::move(started));
  SubscriptionRecord record;
  record.plan_id = 1;
  record.plan = nlohmann::ordered_json{{"name", "Pro"}};
  record.u = 0;
  record.d = 0;
  // The record itself says nothing used of 100 GiB, so a card showing 2.00 of 10.0 GB must have
  // taken its figures from the download's header.
  record.transfer_enable = 100 * gib;
  {
    const SubscriptionCard card(record, clock);
    const auto traffic = [&] { return card.findChild<QLabel*>(QStringLiteral("traffic"))->text(); };
    EXPECT_EQ(traffic(), QString::fromUtf8("已用 2.00 GB / 总计 10.0 GB"));

    // The next update brings newer figures to the card on screen.
    userinfo = "upload=3221225472; download=0; total=10737418240";
    // Moves the clock to the moment the update is due; the check is then called by hand.
    clock.set_now(clock.now().addSecs(6 * 3600));
    QCoro::waitFor(core.subscription_schedule().check());
    // 3221225472 bytes are 3 GiB. The card is the same object as before, so it must have followed
    // the service by itself.
    EXPECT_EQ(traffic(), QString::fromUtf8("已用 3.00 GB / 总计 10.0 GB"));

    // A failed one keeps the profile, the figures and the time of the last good one, and backs off.
    status = 502;
    const QString updated = prefs().get_text(CoreService::subscription_updated_key(), QString());
    clock.set_now(clock.now().addSecs(6 * 3600));
    QCoro::waitFor(core.subscription_schedule().check());
    EXPECT_EQ(core.subscription_schedule().failures(), 1);
    // After one failure the next try comes in 60 s and not in six hours.
    EXPECT_EQ(core.subscription_schedule().next_due(), clock.now().addSecs(60));
    EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), node_profile);
    EXPECT_EQ(core.active_profile(), QStringLiteral("velk.yaml"));
    // The stored time is that of the last good update, so a failure may not move it.
    EXPECT_EQ(prefs().get_text(CoreService::subscription_updated_key(), QString()), updated);
    EXPECT_EQ(traffic(), QString::fromUtf8("已用 3.00 GB / 总计 10.0 GB"));
  }

  // The update action while an automatic update is under way: one download serves both.
  status = 200;
  const qsizetype before = server.requests().size();
  // Both calls begin before either is awaited, so the second meets the first one's download in
  // progress.
  auto automatic = core.load_subscription_profile();
  auto manual = core.load_subscription_profile();
  const auto first = QCoro::waitFor(std::move(automatic));
  const auto second = QCoro::waitFor(std::move(manual));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first.value && *second.value);
  // One request more than before, although both callers got a successful result.
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_EQ(core.subscription_schedule().failures(), 0) << "a good update ends the back-off";
  // The registry outlives this test but the clock and the server do not, so the service must leave
  // it here.
  const auto done = ServiceRegistry::instance().remove<CoreService>();
  CoreService::subscription_url_cache().reset();
}

TEST_F(CoreServiceTest, RuleProvidersAreDownloadedAndExpanded) {
  // Other paths get a 404, so a request for the wrong address cannot pass unnoticed.
  TestHttpServer providers([](const TestHttpServer::Request& r) {
    return r.path == "/ads" ? TestHttpServer::ok("payload:\n  - '+.ads.example'\n") : TestHttpServer::status(404);
  });
  const QByteArray profile = node_profile + "rule-providers:\n  ads:\n    type: http\n    behavior: domain\n    url: " +
                             providers.url(QStringLiteral("/ads")).toString().toUtf8() +
                             "\n    path: ./ads.yaml\n";
  QByteArray with_rule_set = profile;
  // The rule goes ahead of MATCH, because rules are tried in order and nothing after a MATCH would
  // be reached.
  with_rule_set.replace("  - MATCH,DIRECT\n", "  - RULE-SET,ads,REJECT\n  - MATCH,DIRECT\n");
  auto service = fixture.start_service();
  const QString file = home(QStringLiteral("providers.yaml"));
  write_file(file, with_rule_set);
  QList<bool> busy;
  QObject context;
  QObject::connect(service.get(), &CoreService::busy_changed, &context, [&](bool b) { busy << b; });
  const auto applied = QCoro::waitFor(service->apply_profile(file));
  ASSERT_TRUE(applied) << applied.error.toStdString();
  EXPECT_TRUE(*applied.value);
  const QString rewritten = read_file(file);
  // The entry '+.ads.example' becomes a DOMAIN-SUFFIX rule. It takes the REJECT target from the
  // RULE-SET line and that line's place before MATCH.
  EXPECT_TRUE(rewritten.contains(QStringLiteral("  - 'DOMAIN-SUFFIX,ads.example,REJECT'\n  - 'MATCH,DIRECT'\n")))
      << rewritten.toStdString();
  EXPECT_FALSE(rewritten.contains(QStringLiteral("RULE-SET")));
  // The loading state goes up once and comes down once, even though a provider was fetched in
  // between.
  EXPECT_EQ(busy, (QList<bool>{true, false}));
}

// Both rewrites of one profile land in the file: the expanded rules and the
// closed LAN, neither undoing the other.
TEST_F(CoreServiceTest, RuleSetsAndTheLanAreRewrittenTogether) {
  TestHttpServer providers([](const TestHttpServer::Request& r) {
    return r.path == "/ads" ? TestHttpServer::ok("payload:\n  - '+.ads.example'\n") : TestHttpServer::status(404);
  });
  QByteArray profile = node_profile + "allow-lan: true\nrule-providers:\n  ads:\n    type: http\n    behavior: domain\n"
                       "    url: " + providers.url(QStringLiteral("/ads")).toString().toUtf8() + "\n    path: ./ads.yaml\n";
  profile.replace("  - MATCH,DIRECT\n", "  - RULE-SET,ads,REJECT\n  - MATCH,DIRECT\n");
  // With LAN sharing off, the profile's own allow-lan: true has to be turned to false.
  QCoro::waitFor(prefs().set(QStringLiteral("allow-lan"), false));
  auto service = fixture.start_service();
  const QString file = home(QStringLiteral("both.yaml"));
  write_file(file, profile);
  const auto applied = QCoro::waitFor(service->apply_profile(file));
  ASSERT_TRUE(applied) << applied.error.toStdString();
  EXPECT_TRUE(*applied.value);
  const QString rewritten = read_file(file);
  EXPECT_TRUE(rewritten.contains(QStringLiteral("  - 'DOMAIN-SUFFIX,ads.example,REJECT'\n"))) << rewritten.toStdString();
  EXPECT_FALSE(rewritten.contains(QStringLiteral("RULE-SET")));
  EXPECT_TRUE(rewritten.contains(QStringLiteral("\nallow-lan: false\n"))) << rewritten.toStdString();
  // The file and the running engine are checked separately, since a correct file does not show
  // what the engine loaded.
  EXPECT_EQ(service->general()->allow_lan, false);
}

// The local addresses a TCP port listens on, as the kernel lists them
// ("0100007F" for 127.0.0.1, thirty-two zeros for "::").
QStringList listening_addresses(qint64 port) {
  QStringList out;
  // The kernel writes the port as four capital hex digits after a colon, so port 8080 is looked
  // for as ":1F90".
  const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const QStringList lines = read_file(QString::fromLatin1(table)).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
      const QStringList fields = line.simplified().split(QLatin1Char(' '));
      // Field 1 is the local address with its port and field 3 the state, where 0A means
      // listening. The size test skips the blank last line, and the heading row fails the state
      // test.
      if (fields.size() > 3 && fields.at(3) == QLatin1String("0A") && fields.at(1).endsWith(suffix)) {
        // Cuts the port off, so what is left is the address in the kernel's hex form.
        out << fields.at(1).chopped(suffix.size());
      }
    }
  }
  out.sort();
  out.removeDuplicates();  // each engine worker has a socket of its own on the port
  return out;
}

// A subscription is the provider's text: its allow-lan must not open the
// user's machine to the network unless the user shares the proxy on the LAN.
TEST_F(CoreServiceTest, DownloadedProfileOpensTheLanOnlyWhenSharingIsOn) {
  // The profile asks for an open LAN and for listening on every address, both of which the user
  // has not allowed.
  const QByteArray answer = node_profile + "allow-lan: true\nbind-address: '*'\n";
  TestHttpServer server([&](const TestHttpServer::Request&) { return TestHttpServer::ok(answer); });
  *fixture.subscription = server.url(QStringLiteral("/sub")).toString();
  CoreService::subscription_url_cache().reset();
  QCoro::waitFor(prefs().set(QStringLiteral("allow-lan"), false));
  LogCapture log;
  auto service = fixture.start_service();
  ASSERT_EQ(service->active_profile(), QStringLiteral("velk.yaml"));
  ASSERT_TRUE(service->general() && service->general()->mixed_port);
  EXPECT_EQ(service->general()->allow_lan, false);
  const QString written = read_file(home(QStringLiteral("velk.yaml")));
  EXPECT_TRUE(written.contains(QStringLiteral("\nallow-lan: false\n"))) << written.toStdString();
  // The bind address stays as the provider wrote it; closing the LAN changes the allow-lan line
  // and leaves this one alone.
  EXPECT_TRUE(written.contains(QStringLiteral("\nbind-address: '*'\n"))) << written.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("allow-lan set to false in velk.yaml")));
  EXPECT_EQ(listening_addresses(*service->general()->mixed_port), QStringList{"0100007F"});

  QCoro::waitFor(prefs().set(QStringLiteral("allow-lan"), true));
  const auto shared = QCoro::waitFor(service->load_subscription_profile());
  // Put back before the checks, so a failed ASSERT does not leave sharing switched on for later
  // tests.
  QCoro::waitFor(prefs().set(QStringLiteral("allow-lan"), false));
  ASSERT_TRUE(shared) << shared.error.toStdString();
  EXPECT_TRUE(*shared.value);
  // With sharing on there is nothing to rewrite, and the provider's bytes are stored as they came.
  EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), answer);
  EXPECT_EQ(service->general()->allow_lan, true);
  // The engine must have moved to a wider address, so the loopback entry disappears for the same
  // port.
  EXPECT_FALSE(listening_addresses(*service->general()->mixed_port).contains(QStringLiteral("0100007F")));
  CoreService::subscription_url_cache().reset();
}

// Numbers read back as numbers once changed texts: "0123456" became 123456,
// a node named 1.20 became 1.2, and the rule aimed at it pointed nowhere.
TEST_F(CoreServiceTest, ConvertedProfileKeepsEveryTextAsWritten) {
  // The values 1.20, 09, 1e5 and 0123456 all look like numbers but are texts here. The rule set's
  // file does not exist; the profile still needs converting, so the whole text passes through the
  // rewriting.
  const QByteArray profile = R"(mixed-port: 0
mode: rule
rule-providers:
  none:
    type: file
    behavior: domain
    path: ./absent.yaml
proxies:
  - name: 1.20
    type: socks5
    server: 127.0.0.1
    port: 09
    username: 1e5
    password: 0123456
proxy-groups:
  - name: Proxy
    type: select
    proxies: [1.20, DIRECT]
rules:
  - RULE-SET,none,DIRECT
  - DOMAIN-SUFFIX,example.com,1.20
  - MATCH,Proxy
)";
  auto service = fixture.start_service();
  const QString file = home(QStringLiteral("numbers.yaml"));
  write_file(file, profile);
  const auto applied = QCoro::waitFor(service->apply_profile(file));
  ASSERT_TRUE(applied) << applied.error.toStdString();
  ASSERT_TRUE(*applied.value);
  const QString rewritten = read_file(file);
  // A rule set that cannot be read is dropped from the rules, and the profile still loads.
  EXPECT_FALSE(rewritten.contains(QStringLiteral("RULE-SET"))) << rewritten.toStdString();
  // These fragments follow the layout the rewriting produces, so a change of indentation or
  // quoting there has to be repeated here.
  for (const char* kept : {"  - \n    name: 1.20\n", "    port: 09\n", "    username: 1e5\n", "    password: 0123456\n",
                           "      - 1.20\n", "  - 'DOMAIN-SUFFIX,example.com,1.20'\n"}) {
    EXPECT_TRUE(rewritten.contains(QString::fromLatin1(kept))) << kept << " in\n" << rewritten.toStdString();
  }
  // Shows that the engine, too, reads the name as 1.20 and not as 1.2.
  EXPECT_TRUE(service->proxies().names().contains(QStringLiteral("1.20")));
}

// An untrusted profile is read on a pool thread, never on the caller's: with
// the pool held up, the conversion cannot end, whatever the text.
TEST_F(CoreServiceTest, ConversionReadsOffTheCallingThreadAndRefusesAMergeFanOut) {
  auto service = fixture.start_service();
  std::string fan_out = "a0: &a0 {x: 1}\n";
  // Each map merges the one before it twice, so the number of paths doubles with each step: 17
  // steps give 2^17 = 131072 from a text of a few short lines. Following them without a limit
  // would take time out of proportion to the input.
  for (int i = 1; i <= 17; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    fan_out += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [" + prev + ", " + prev + "]}\n";
  }
  // The empty provider map and the plain rule complete the profile, so the merge keys are what
  // this text puts to the test.
  fan_out += "rule-providers: {}\nrules: ['MATCH,DIRECT']\n";
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  // The second text is an ordinary profile, to show that leaving the calling thread does not
  // depend on the content.
  for (const std::string& text : {fan_out, std::string(node_profile.constData())}) {
    LogCapture log;
    QList<bool> busy;
    QObject context;
    QObject::connect(service.get(), &CoreService::busy_changed, &context, [&](bool b) { busy << b; });
    QSemaphore hold;
    // One pool thread, and that one blocked on the semaphore, so work given to the pool has to
    // queue. A conversion done on the calling thread would be finished at the isReady check.
    pool->setMaxThreadCount(1);
    pool->start([&hold] { hold.acquire(); });
    auto converting = service->convert_rule_sets(QString::fromStdString(text));
    EXPECT_FALSE(converting.isReady());
    hold.release();
    // An empty text means there is nothing to write back, both for the refused fan-out and for the
    // profile without rule sets.
    EXPECT_EQ(QCoro::waitFor(std::move(converting)), QString());
    // The pool is shared by the process, so its size is restored at once.
    pool->setMaxThreadCount(threads);
    EXPECT_TRUE(busy.isEmpty()) << "nothing to convert: no loading dialog";
    if (text == fan_out) {
      EXPECT_TRUE(log.contains(QStringLiteral("merge keys reach more than 1000 maps")));
    }
  }
}

// A provider field of the wrong type once threw out of the conversion: the
// loading dialog stayed up and the update stopped without a word.
TEST_F(CoreServiceTest, WrongTypedRuleProviderEndsTheLoadingAndKeepsTheLastGoodProfile) {
  // A valid answer at first, so that there is a last good profile to fall back on.
  QByteArray answer = node_profile;
  TestHttpServer server([&](const TestHttpServer::Request&) { return TestHttpServer::ok(answer); });
  *fixture.subscription = server.url(QStringLiteral("/sub")).toString();
  CoreService::subscription_url_cache().reset();
  auto service = fixture.start_service();
  ASSERT_EQ(service->active_profile(), QStringLiteral("velk.yaml"));
  const QStringList nodes = service->proxies().names();
  for (const char* field : {"type", "behavior", "url", "path"}) {
    SCOPED_TRACE(field);
    QByteArray provider = "rule-providers:\n  ads:\n    type: http\n    behavior: domain\n"
                          "    url: http://127.0.0.1:9/ads\n    path: ./ads.yaml\n";
    provider.replace(QByteArray("    ") + field + ": ", QByteArray("    ") + field + ": [1]\n    x-was: ");
    // Works on a fresh copy of the base profile, so faults from earlier rounds do not pile up.
    answer = QByteArray(node_profile).replace("  - MATCH,DIRECT\n", "  - RULE-SET,ads,REJECT\n  - MATCH,DIRECT\n") + provider;
    QList<bool> busy;
    QObject context;
    QObject::connect(service.get(), &CoreService::busy_changed, &context, [&](bool b) { busy << b; });
    Toasts toasts(service.get());
    LogCapture log;
    const auto result = QCoro::waitFor(service->load_subscription_profile());
    ASSERT_TRUE(result) << result.error.toStdString();
    // The download itself succeeded, so the result holds a value, and false says the profile was
    // refused.
    EXPECT_FALSE(*result.value);
    // The loading state has to end on the failing path as well, or the dialog would stay on
    // screen.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    // The log names the provider and the field, while the toast below stays general.
    EXPECT_TRUE(log.contains(QStringLiteral("profile not converted: rule provider ads: \"%1\" is not a text")
                                 .arg(QString::fromLatin1(field))))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(toasts.texts, QStringList{"Error: the downloaded profile is not valid"});
    EXPECT_EQ(read_file(home(QStringLiteral("velk.yaml"))).toUtf8(), node_profile);
    EXPECT_EQ(service->active_profile(), QStringLiteral("velk.yaml"));
    EXPECT_EQ(service->proxies().names(), nodes);
  }
  CoreService::subscription_url_cache().reset();
}

TEST_F(CoreServiceTest, HttpProxyProvidersAreDownloadedBeforeTheEngineLoads) {
  TestHttpServer provider([](const TestHttpServer::Request& r) {
    // Two nodes, one link per line, and the whole list in Base64. r1 is of a kind the engine
    // supports, r2 of one it does not.
    return r.path == "/nodes" ? TestHttpServer::ok(QByteArray("trojan://p@127.0.0.1:9#r1\nhysteria2://p@127.0.0.1:9#r2\n").toBase64())
                              : TestHttpServer::status(404);
  });
  QByteArray profile = node_profile;
  // The group now draws members from the provider "remote" besides the two it names itself.
  profile.replace("    proxies: [n1, DIRECT]\n", "    proxies: [n1, DIRECT]\n    use: [remote]\n");
  profile += "proxy-providers:\n  remote:\n    type: http\n    url: " +
             provider.url(QStringLiteral("/nodes")).toString().toUtf8() + "\n    path: providers/remote.txt\n";
  auto service = fixture.start_service();
  const QString file = home(QStringLiteral("with-provider.yaml"));
  write_file(file, profile);
  const auto applied = QCoro::waitFor(service->apply_profile(file));
  ASSERT_TRUE(applied) << applied.error.toStdString();
  EXPECT_TRUE(*applied.value);
  // The relative path of the provider is resolved inside the home directory.
  EXPECT_TRUE(QFile::exists(home(QStringLiteral("providers/remote.txt"))));
  service->refresh();
  const QJsonObject group = service->proxies().entry(QStringLiteral("Proxy"));
  // The group's own members come first, then the provider's. r2 is missing here because it cannot
  // be used, yet the next check finds it in the node list, marked Unsupported.
  EXPECT_EQ(group.value(QStringLiteral("all")).toArray(), (QJsonArray{"n1", "DIRECT", "r1"}));
  EXPECT_EQ(service->proxies().entry(QStringLiteral("r2")).value(QStringLiteral("type")).toString(), QStringLiteral("Unsupported"));
}

TEST_F(CoreServiceTest, ProxyProvidersAreFetchedAgainAtTheirInterval) {
  std::atomic<int> round{1};
  TestHttpServer provider([&round](const TestHttpServer::Request& r) {
    // The name changes with round, so r1 or r2 in the group tells which download the engine
    // loaded.
    const QByteArray node = "trojan://p@127.0.0.1:9#r" + QByteArray::number(round.load()) + "\n";
    return r.path == "/nodes" ? TestHttpServer::ok(node.toBase64()) : TestHttpServer::status(404);
  });
  QByteArray profile = node_profile;
  profile.replace("    proxies: [n1, DIRECT]\n", "    proxies: [n1, DIRECT]\n    use: [remote]\n");
  profile += "proxy-providers:\n  remote:\n    type: http\n    interval: 3600\n    url: " +
             provider.url(QStringLiteral("/nodes")).toString().toUtf8() + "\n    path: providers/remote.txt\n";
  ManualScheduler clock;
  // Set before start_service, which copies the pointer into the options. The clock is declared
  // ahead of the service and so is destroyed after it.
  fixture.clock = &clock;
  auto service = fixture.start_service();
  const QString file = home(QStringLiteral("refreshed-provider.yaml"));
  write_file(file, profile);
  ASSERT_TRUE(QCoro::waitFor(service->apply_profile(file)));
  service->refresh();
  const auto members = [&] { return service->proxies().entry(QStringLiteral("Proxy")).value(QStringLiteral("all")).toArray(); };
  ASSERT_EQ(members(), (QJsonArray{"n1", "DIRECT", "r1"}));

  round = 2;
  // One second short of the 3600 in the profile, so nothing may have been fetched yet.
  clock.advance(std::chrono::seconds(3599));
  service->refresh();
  EXPECT_EQ(members(), (QJsonArray{"n1", "DIRECT", "r1"})) << "not due yet";
  clock.advance(std::chrono::seconds(1));
  // The clock starts the update at once, but the download and the reload take real time. refresh()
  // is not called here, so the service has to bring its node list up to date by itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return members() == QJsonArray{"n1", "DIRECT", "r2"}; }, 30000))
      << "the provider was fetched again and the profile reloaded";
}

TEST_F(CoreServiceTest, LeftOutNodesAreToastedOncePerProfile) {
  QByteArray profile = node_profile;
  // The lines go in just before the groups and so extend the proxies list: three hysteria2 and one
  // tuic, four nodes in all.
  profile.replace("proxy-groups:",
                  "  - {name: h1, type: hysteria2, server: 127.0.0.1, port: 1}\n"
                  "  - {name: t1, type: tuic, server: 127.0.0.1, port: 1}\n"
                  "  - {name: h2, type: hysteria2, server: 127.0.0.1, port: 1}\n"
                  "  - {name: h3, type: hysteria2, server: 127.0.0.1, port: 1}\n"
                  "proxy-groups:");
  auto service = fixture.start_service();
  Toasts toasts(service.get());
  const QString file = home(QStringLiteral("left-out.yaml"));
  const struct {
    QLocale locale;
    QString text;
  } cases[] = {
      {QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("4 个节点暂不支持：hysteria2 ×3, tuic ×1")},
      {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("4 nodes are not supported yet: hysteria2 ×3, tuic ×1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    set_current_locale(c.locale);
    // The list is emptied for the second language, so a text from the first round cannot satisfy
    // the check.
    toasts.texts.clear();
    write_file(file, profile);
    // Another profile in between: coming back to this one tells again.
    const QString other = home(QStringLiteral("other.yaml"));
    write_file(other, node_profile);
    ASSERT_TRUE(QCoro::waitFor(service->apply_profile(other)));
    ASSERT_TRUE(QCoro::waitFor(service->apply_profile(file)));
    // Applied a second time with no other profile between, so it must not add another toast.
    ASSERT_TRUE(QCoro::waitFor(service->apply_profile(file)));
    service->refresh();
    EXPECT_EQ(toasts.texts, QStringList{c.text});
  }
  // The locale is process-wide, so the system's is put back.
  set_current_locale(QLocale::system());
}

TEST_F(CoreServiceTest, SystemProxyPointsAtTheCoreAndIsRecorded) {
  auto service = fixture.start_service();
  ASSERT_TRUE(service->general());
  const int mixed = static_cast<int>(*service->general()->mixed_port);
  const int socks = static_cast<int>(*service->general()->socks_port);
  FakeSystemProxy* proxy = fixture.proxy;

  QCoro::waitFor(service->set_system_proxy());
  // HTTP and HTTPS both point at the mixed port, while SOCKS has a port of its own.
  EXPECT_EQ(proxy->ports.value(SystemProxy::Kind::http), mixed);
  EXPECT_EQ(proxy->ports.value(SystemProxy::Kind::https), mixed);
  EXPECT_EQ(proxy->ports.value(SystemProxy::Kind::socks), socks);
  EXPECT_TRUE(service->system_proxy_on());
  EXPECT_TRUE(prefs().get_bool(QStringLiteral("system_proxy"), false));

  // close clears the system but keeps the record, so the next start knows to clear it.
  QCoro::waitFor(service->close());
  EXPECT_TRUE(proxy->ports.isEmpty());
  EXPECT_TRUE(prefs().get_bool(QStringLiteral("system_proxy"), false));
  EXPECT_FALSE(service->traffic_refresh_running());
  // The first service must be gone before the next takes over the same home directory. The local
  // proxy pointer is invalid from here on, as the fake belonged to that service.
  service.reset();

  auto next = fixture.start_service();
  EXPECT_FALSE(next->system_proxy_on());
  // The fallback is true, so false can only be a stored value: the start cleared the record left
  // by the last run.
  EXPECT_FALSE(prefs().get_bool(QStringLiteral("system_proxy"), true));

  // fixture.proxy now points at the second service's fake. Only the SOCKS part fails, after the
  // HTTP part could be applied.
  fixture.proxy->failing = {SystemProxy::Kind::socks};
  Toasts toasts(next.get());
  QCoro::waitFor(next->set_system_proxy());
  EXPECT_TRUE(fixture.proxy->ports.isEmpty());  // the half-applied HTTP settings are undone
  EXPECT_FALSE(next->system_proxy_on());
  // One failure gives one message, even though the undoing is a further step.
  EXPECT_EQ(toasts.texts.size(), 1);
}

TEST_F(CoreServiceTest, ExitCloseReportsAFailedClearAndMayBeRetried) {
  auto service = fixture.start_service();
  QCoro::waitFor(service->set_system_proxy());
  ASSERT_TRUE(service->system_proxy_on());

  fixture.proxy->clean_error = QStringLiteral("dconf is not answering");
  // A failed clear must reach the caller as false, since the system still points at a proxy that
  // is about to go away.
  EXPECT_FALSE(QCoro::waitFor(service->close_for_exit()));
  EXPECT_FALSE(fixture.proxy->ports.isEmpty());

  fixture.proxy->clean_error.clear();
  // The first attempt must not have marked the service as closed, or this one would return without
  // clearing.
  EXPECT_TRUE(QCoro::waitFor(service->close_for_exit()));
  EXPECT_TRUE(fixture.proxy->ports.isEmpty());
  const int cleans = fixture.proxy->cleans;
  EXPECT_TRUE(QCoro::waitFor(service->close_for_exit())) << "a later exit path finds it closed";
  // The third call reports success without touching the system again.
  EXPECT_EQ(fixture.proxy->cleans, cleans);
}

TEST_F(CoreServiceTest, ExitPathsThatMeetClearTheProxyOnce) {
  auto service = fixture.start_service();
  QCoro::waitFor(service->set_system_proxy());
  ASSERT_TRUE(service->system_proxy_on());
  // Makes the clear suspend instead of finishing at once, so the second call can begin in the
  // middle of the first.
  fixture.proxy->clean_takes_a_turn = true;
  const int cleans = fixture.proxy->cleans;

  auto first = service->close_for_exit();
  auto second = service->close_for_exit();  // starts while the first is clearing
  // The later call is awaited first, to show that it waits for the clear in progress and does not
  // report before it is done.
  EXPECT_TRUE(QCoro::waitFor(std::move(second)));
  EXPECT_TRUE(QCoro::waitFor(std::move(first)));
  // Two callers, one clear: the count rises by one.
  EXPECT_EQ(fixture.proxy->cleans, cleans + 1);
  EXPECT_TRUE(fixture.proxy->ports.isEmpty());
}

// An exit that begins while a set is still writing wins, whichever of them
// the system finishes last: the set either ends before the exit's clear or
// takes its own writes back, and is never recorded as on; the next start
// finishes what the set began.
TEST_F(CoreServiceTest, ExitDuringASetLeavesTheProxyClearedAndUnrecorded) {
  // Two orders are tried: in one the writes end while the close is waiting for them, in the other
  // they end after the close has given up waiting and cleared.
  for (const bool set_outlasts_the_wait : {false, true}) {
    SCOPED_TRACE(set_outlasts_the_wait ? "the set outlasts the close's wait" : "the set ends while the close waits");
    auto service = fixture.start_service();
    ASSERT_TRUE(service->general());
    // A record left from the round before would make the outcome below meaningless.
    ASSERT_FALSE(prefs().get_bool(QStringLiteral("system_proxy"), false));
    FakeSystemProxy* proxy = fixture.proxy;
    // Keeps the writes pending until release_sets(), so the test decides when the system finishes
    // them.
    proxy->hold_sets = true;
    auto setting = service->set_system_proxy();
    ASSERT_EQ(proxy->held_sets(), 2);
    const int cleans = proxy->cleans;

    auto closing = service->close_for_exit();
    EXPECT_FALSE(closing.isReady());
    // Clearing now would be undone by the writes that are still to land.
    EXPECT_EQ(proxy->cleans, cleans) << "no clear before the set has had its say";
    if (set_outlasts_the_wait) {
      // The writes are still held, so this returns because the close's own wait ran out; the clear
      // was then made without them.
      EXPECT_TRUE(QCoro::waitFor(std::move(closing)));
      EXPECT_EQ(proxy->cleans, cleans + 1);
      // Holding is switched off before the release, so that writes begun afterwards are not caught
      // as well.
      proxy->hold_sets = false;
      proxy->release_sets();
      // The set ends after the clear in this order, so it has to find out that an exit took place
      // and remove what it wrote.
      QCoro::waitFor(std::move(setting));
    } else {
      proxy->hold_sets = false;
      proxy->release_sets();
      EXPECT_TRUE(QCoro::waitFor(std::move(closing)));
      QCoro::waitFor(std::move(setting));
    }
    EXPECT_TRUE(proxy->ports.isEmpty()) << "set left behind";
    EXPECT_FALSE(service->system_proxy_on());
    EXPECT_FALSE(prefs().get_bool(QStringLiteral("system_proxy"), false));
    // The wish to have the proxy on is kept under its own key, apart from the record that it is
    // on.
    EXPECT_TRUE(prefs().get_bool(preference_keys::proxy_was_on(), false));
    // Reset, or the service of the next round would switch the proxy on by itself while starting.
    QCoro::waitFor(prefs().set(preference_keys::proxy_was_on(), false));
  }
}

QString gsettings_get(const QString& schema, const QString& key) {
  QProcess p;
  p.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
  p.waitForFinished(5000);
  // gsettings prints texts in single quotes and numbers bare, so callers compare with "'manual'"
  // but with plain digits for a port. When the command fails, the result is empty.
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST_F(CoreServiceTest, PowerButtonPathSetsAndClearsGnomeSettings) {
  // The desktop's proxy settings are shared, so the lock is taken before they are touched and,
  // being the first local, is released last.
  GsettingsLock lock;
  auto options = fixture.options();
  // Replaces the fake made by options(), which is destroyed here, so fixture.proxy must not be
  // used in this test. The KDE file lies in the temporary directory and leaves the user's own
  // untouched.
  options.system_proxy = std::make_unique<GnomeKdeSystemProxy>(fixture.data.filePath(QStringLiteral("kioslaverc")), false);
  QString error;
  auto service = CoreService::construct(std::move(options), &error);
  ASSERT_TRUE(service) << error.toStdString();
  ASSERT_EQ(QCoro::waitFor(service->start()), QString());
  // start_service() is not used here, so the wait for the deferred part has to be written out.
  QCoro::waitFor(qCoro(service.get(), &CoreService::deferred_start_finished));
  ASSERT_TRUE(service->general() && service->general()->mixed_port);
  const QString schema = QStringLiteral("org.gnome.system.proxy");

  QCoro::waitFor(service->set_system_proxy());
  ASSERT_TRUE(service->system_proxy_on());
  // Read back with the command-line tool, so the check does not depend on the class that wrote the
  // settings.
  EXPECT_EQ(gsettings_get(schema, QStringLiteral("mode")), QStringLiteral("'manual'"));
  EXPECT_EQ(gsettings_get(schema + QStringLiteral(".http"), QStringLiteral("port")),
            QString::number(*service->general()->mixed_port));
  EXPECT_EQ(gsettings_get(schema + QStringLiteral(".socks"), QStringLiteral("port")),
            QString::number(*service->general()->socks_port));

  QCoro::waitFor(service->clear_system_proxy(true));
  EXPECT_EQ(gsettings_get(schema, QStringLiteral("mode")), QStringLiteral("'none'"));
  EXPECT_FALSE(service->system_proxy_on());
  // Unlike close(), this call also takes back the stored record. The fallback of true shows that
  // false was really stored.
  EXPECT_FALSE(prefs().get_bool(QStringLiteral("system_proxy"), true));
}

TEST_F(CoreServiceTest, SocksPortZeroSetsOnlyHttpAndHttps) {
  auto service = fixture.start_service();
  EXPECT_TRUE(service->change_setting(QStringLiteral("socks-port"), 0));
  QCoro::waitFor(service->set_system_proxy());
  EXPECT_TRUE(service->system_proxy_on());
  // A port of 0 means there is no SOCKS listener, so no SOCKS entry is made, and the proxy still
  // counts as on.
  EXPECT_EQ(fixture.proxy->ports.keys(), (QList<SystemProxy::Kind>{SystemProxy::Kind::http, SystemProxy::Kind::https}));
  QCoro::waitFor(service->clear_system_proxy(true));
}

TEST_F(CoreServiceTest, MixedPortZeroIsNotRecordedAsOn) {
  auto service = fixture.start_service();
  // HTTP and HTTPS both use the mixed port, so at 0 there is nothing to point the system at. The
  // attempt ends with one toast and no record.
  EXPECT_TRUE(service->change_setting(QStringLiteral("mixed-port"), 0));
  ASSERT_EQ(service->general()->mixed_port, 0);
  Toasts toasts(service.get());
  QCoro::waitFor(service->set_system_proxy());
  EXPECT_FALSE(service->system_proxy_on());
  EXPECT_TRUE(fixture.proxy->ports.isEmpty());
  EXPECT_EQ(toasts.texts.size(), 1);
}

// Two selector groups, so each keeps its own remembered node.
QByteArray two_group_profile(const QByteArray& second_nodes) {
  // hk1 comes first in both groups, which makes it the node a group falls back to when its
  // remembered one is gone.
  return "mixed-port: 0\nmode: rule\nproxies:\n"
         "  - {name: hk1, type: socks5, server: 127.0.0.1, port: 9}\n"
         "  - {name: hk2, type: socks5, server: 127.0.0.1, port: 9}\n"
         "  - {name: jp1, type: socks5, server: 127.0.0.1, port: 9}\n"
         "proxy-groups:\n"
         "  - {name: Stream, type: select, proxies: [hk1, " + second_nodes + "]}\n"
         "  - {name: Proxy, type: select, proxies: [hk1, hk2, jp1]}\n"
         "rules:\n  - MATCH,Proxy\n";
}

QString now_of(const CoreService& service, const QString& group) {
  return service.proxies().entry(group).value(QLatin1String("now")).toString();
}

// The nodes, the mode and the proxy chosen in one run are back after a restart,
// once the subscription profile is in force; a node the new profile lacks gives
// way to its group's first, and the reconnect preference can keep the proxy off.
TEST_F(CoreServiceTest, RestartRestoresNodesModeAndProxy) {
  // The handler refers to this variable, so assigning to it later changes what the next start
  // downloads.
  QByteArray profile = two_group_profile("jp1");
  TestHttpServer server([&](const TestHttpServer::Request&) { return TestHttpServer::ok(profile); });
  *fixture.subscription = server.url(QStringLiteral("/sub")).toString();
  CoreService::subscription_url_cache().reset();
  {
    auto first = fixture.start_service();
    ASSERT_TRUE(first);
    // Neither choice is the first of its group, so finding them after the restart cannot be a
    // coincidence of defaults.
    ASSERT_TRUE(first->select_node(QStringLiteral("Stream"), QStringLiteral("jp1")));
    ASSERT_TRUE(first->select_node(QStringLiteral("Proxy"), QStringLiteral("hk2")));
    ASSERT_TRUE(first->set_mode(QStringLiteral("direct")));
    QCoro::waitFor(first->set_system_proxy());
    ASSERT_TRUE(first->system_proxy_on());
    // Clears the system but remembers that the proxy was on, which the next start relies on.
    ASSERT_TRUE(QCoro::waitFor(first->close_for_exit()));
  }
  {
    auto second = fixture.start_service();
    ASSERT_TRUE(second && second->general());
    EXPECT_EQ(now_of(*second, QStringLiteral("Stream")), QStringLiteral("jp1"));
    EXPECT_EQ(now_of(*second, QStringLiteral("Proxy")), QStringLiteral("hk2"));
    EXPECT_EQ(second->general()->mode, QStringLiteral("direct"));
    EXPECT_TRUE(second->system_proxy_on()) << "on at exit, so on again";
    // Each service gets a new fake with no ports, so these were written during this start.
    EXPECT_FALSE(fixture.proxy->ports.isEmpty());
    ASSERT_TRUE(QCoro::waitFor(second->close_for_exit()));
  }
  // Stream now offers hk1 and hk2. Its remembered jp1 no longer exists there, although the node
  // itself is still in the profile.
  profile = two_group_profile("hk2");  // jp1 left the Stream group
  QCoro::waitFor(prefs().set(CoreService::reconnect_key(), false));
  auto third = fixture.start_service();
  ASSERT_TRUE(third);
  EXPECT_EQ(now_of(*third, QStringLiteral("Stream")), QStringLiteral("hk1"));
  // The Proxy group still has hk2, so its choice survives: groups are restored one by one.
  EXPECT_EQ(now_of(*third, QStringLiteral("Proxy")), QStringLiteral("hk2"));
  EXPECT_FALSE(third->system_proxy_on()) << "the preference keeps it off";
}

TEST_F(CoreServiceTest, ModeSwitchAndNodeSelection) {
  auto service = fixture.start_service();
  write_file(home(QStringLiteral("mine.yaml")), node_profile);
  ASSERT_TRUE(*QCoro::waitFor(service->apply_profile(home(QStringLiteral("mine.yaml")))).value);
  // The engine keeps a group's choice across a reload, so pick each node in turn.
  EXPECT_TRUE(service->select_node(QStringLiteral("Proxy"), QStringLiteral("n1")));
  // The service works from its own copy of the node list, so it is read again before the selected
  // node is worked out.
  service->refresh();
  service->update_selected_node();
  EXPECT_EQ(service->selected_node(), QStringLiteral("n1"));

  EXPECT_TRUE(service->select_node(QStringLiteral("Proxy"), QStringLiteral("DIRECT")));
  service->refresh();
  service->update_selected_node();
  EXPECT_EQ(service->selected_node(), QStringLiteral("DIRECT"));
  // A name that the group does not contain is refused with false.
  EXPECT_FALSE(service->select_node(QStringLiteral("Proxy"), QStringLiteral("nope")));

  service->set_global_mode(true);
  EXPECT_EQ(service->general()->mode, QStringLiteral("global"));
  // In global mode the rule groups are not offered; GLOBAL alone remains to choose from.
  EXPECT_EQ(service->selector_groups(), QStringList{"GLOBAL"});
  service->set_global_mode(false);
  EXPECT_EQ(service->general()->mode, QStringLiteral("rule"));
}

TEST_F(CoreServiceTest, GroupDelaysRunSideBySide) {
  // With the partial library the node name sets the answer: "7@300" reports 7 after 300 ms.
  fixture.library = binary_dir() + QStringLiteral("/lib/libpartial_clash.so");
  QString error;
  auto service = CoreService::construct(fixture.options(), &error);
  ASSERT_TRUE(service) << error.toStdString();
  QStringList nodes;
  // Thirty nodes that take 300 ms each would need 9 s one after another, so the limit of 2 s below
  // holds only if they run together.
  for (int i = 0; i < 30; ++i) nodes << QStringLiteral("%1@300").arg(i + 1);
  nodes << QStringLiteral("0@0");
  QElapsedTimer clock;
  clock.start();
  QCoro::waitFor(service->test_group_delays(nodes));
  EXPECT_LT(clock.elapsed(), 2000);
  // Thirty plus "0@0"; its answer of 0 counts as a measurement and must not be taken for a missing
  // one.
  ASSERT_EQ(service->delays().size(), 31);
  EXPECT_EQ(service->delays().value(QStringLiteral("7@300")), 7);
  EXPECT_EQ(service->delays().value(QStringLiteral("0@0")), 0);
}

TEST_F(CoreServiceTest, MissingTrafficEntryPointStillStartsAndNotifies) {
  // This library has no get_traffic, so the periodic refresh fails at each tick, which may not
  // stop the service.
  fixture.library = binary_dir() + QStringLiteral("/lib/libpartial_clash.so");
  ManualScheduler clock;
  fixture.clock = &clock;
  LogCapture log;
  auto options = fixture.options();
  QStringList notices;
  options.notify = [&notices](const QString& text) { notices << text; };
  options.running_notice_delay = 200ms;
  // The refresh comes due at 100 ms and the notice at 200 ms, so a failed tick lies before the
  // notice.
  options.traffic_interval = 100ms;
  QString error;
  auto service = CoreService::construct(std::move(options), &error);
  ASSERT_TRUE(service) << error.toStdString();
  ASSERT_EQ(QCoro::waitFor(service->start()), QString());
  // The timers are armed in the deferred part of the start. Moving the clock before that would not
  // count towards them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return service->traffic_refresh_running(); }, 30000));
  // One millisecond before the notice is due.
  clock.advance(199ms);
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("get_traffic"))) << "the first tick at 100 ms met the missing entry point";
  clock.advance(1ms);
  EXPECT_EQ(notices.size(), 1);
  clock.advance(1000ms);
  EXPECT_EQ(notices.size(), 1) << "the notice comes once";
  // Ten more ticks have failed by now, and the refresh must still be running.
  EXPECT_TRUE(service->traffic_refresh_running());
  QCoro::waitFor(service->close());
  EXPECT_FALSE(service->traffic_refresh_running());
}

// A dashboard holding the secret can PATCH allow-lan; with LAN sharing off the
// app switches it off again at its next traffic tick.
TEST_F(CoreServiceTest, LanOpenedThroughTheControllerIsClosedWhileSharingIsOff) {
  QCoro::waitFor(prefs().set(QStringLiteral("allow-lan"), false));
  ManualScheduler clock;
  fixture.clock = &clock;
  auto service = fixture.start_service();
  ASSERT_TRUE(service->traffic_refresh_running());
  ASSERT_TRUE(service->general());
  ASSERT_EQ(service->general()->allow_lan, false);
  // Goes straight to the engine, past the service, so the service's own settings still say the LAN
  // is closed.
  ASSERT_EQ(*CoreBridge::current()->change_config_field(QStringLiteral(R"({"allow-lan":true})")).value, 0);
  // Asks the engine itself, since general() is a copy that could hide the change.
  const auto lan_open = [] {
    return CoreBridge::current()->get_configs().value->contains(QStringLiteral("\"allow-lan\":true"));
  };
  // The regular tick comes at one second, so at 999 ms the change is still in force.
  clock.advance(999ms);
  EXPECT_TRUE(lan_open()) << "no tick yet";
  clock.advance(1ms);
  EXPECT_FALSE(lan_open()) << CoreBridge::current()->get_configs().value->toStdString();
  ASSERT_TRUE(service->general());
  EXPECT_EQ(service->general()->allow_lan, false);
}

// Another instance (its own home, or any local program) reaches the controller
// port too: without this run's secret it is refused and changes nothing.
TEST_F(CoreServiceTest, OnlyThisRunsClientDrivesItsEngine) {
  LogCapture log;
  auto service = fixture.start_service();
  ASSERT_TRUE(service);
  const QByteArray secret = ControllerClient::instance().secret();
  EXPECT_EQ(secret.size(), 64);
  // fromHex skips characters that are not hex digits and toHex writes small letters, so the text
  // survives the round trip only if it is lower-case hex throughout.
  EXPECT_TRUE(QByteArray::fromHex(secret).toHex() == secret);

  const QString profile = home(QStringLiteral("other.yaml"));
  write_file(profile, node_profile);
  // A second client with the right address and no secret at all.
  ControllerClient other;
  other.set_base_url(ControllerClient::instance().base_url());
  const auto refused = QCoro::waitFor(other.put_configs(profile));
  EXPECT_EQ(refused.status, 401);
  // The right length with the wrong value must be refused just the same.
  other.set_secret(QByteArray(64, '0'));
  EXPECT_EQ(QCoro::waitFor(other.put_configs(profile)).status, 401);
  const auto has_n1 = [] { return CoreBridge::current()->get_proxies().value->contains(QStringLiteral("\"n1\"")); };
  EXPECT_FALSE(has_n1());

  // The same request with this run's secret goes through, so the refusals were due to the secret
  // and not to the profile.
  EXPECT_TRUE(QCoro::waitFor(ControllerClient::instance().put_configs(profile)).ok);
  EXPECT_TRUE(has_n1());

  // A new run, a new secret.
  QCoro::waitFor(service->close());
  // The old service is destroyed first, so its closing cannot disturb the next one's client
  // settings.
  service.reset();
  auto next = fixture.start_service(false);
  ASSERT_TRUE(next);
  EXPECT_NE(ControllerClient::instance().secret(), secret);

  // The secret may not turn up in the captured log, in the engine's own log or in a file of the
  // home directory.
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QString::fromLatin1(secret))) << line.toStdString();
  EXPECT_FALSE(read_file(home(QStringLiteral("logs/core.log"))).contains(QString::fromLatin1(secret)));
  // entryList does not descend into subdirectories, which is why logs/core.log is read separately
  // above.
  for (const QString& name : QDir(home()).entryList(QDir::Files)) {
    EXPECT_FALSE(read_file(home(name)).contains(QString::fromLatin1(secret))) << name.toStdString();
  }
}

// A controller port held by another program: the start fails with what to do,
// in the start-up error window too, and nothing is sent to that program.
TEST_F(CoreServiceTest, ControllerPortInUseFailsTheStartAndIsNeverSentTo) {
  // A real listener on the port. It records what it receives, so the test can show that nothing
  // was sent.
  TestHttpServer squatter([](const TestHttpServer::Request&) { return TestHttpServer::status(204); });
  auto options = fixture.options();
  options.controller_port = squatter.port();
  QString error;
  // create() joins construction and start, and on failure returns null with the reason in error.
  auto service = QCoro::waitFor(CoreService::create(std::move(options), &error));
  EXPECT_FALSE(service);
  const QString expected =
      QStringLiteral("controller port %1 is in use by another program; set --controller-port").arg(squatter.port());
  EXPECT_EQ(error, expected);
  const auto box = make_start_up_error_box(QStringLiteral("CoreService"), error);
  // The window's text has to contain the advice whole, since that is where the user reads it.
  EXPECT_TRUE(box->informativeText().contains(expected)) << box->informativeText().toStdString();

  // One turn of the event loop, so that work left queued by the failed start would run before the
  // requests are counted.
  QCoro::waitFor(QCoro::sleepFor(0ms));
  // Even a direct request must fail on this side, before it reaches the program that holds the
  // port.
  const auto sent = QCoro::waitFor(ControllerClient::instance().put_configs(home(QStringLiteral("config.yaml"))));
  EXPECT_FALSE(sent.ok);
  EXPECT_TRUE(squatter.requests().isEmpty());
}

}  // namespace
}  // namespace tavro

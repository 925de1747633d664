/*
 * Runs the download, controller and provider-store code against a TestHttpServer in the same
 * process and checks what each makes of good, broken, late and missing answers. A test hands the
 * server a function that turns a request into an answer, starts a coroutine, and blocks on it with
 * QCoro::waitFor, which keeps the event loop turning so both ends make progress. Where the answer
 * has to change half way, the function captures local variables by reference and the test changes
 * them between calls. The store tests work in a temporary directory and compare both the returned
 * values and the files left there. Several tests depend on their order, since a later step relies
 * on the copy or the request log an earlier one left.
 */
#include "base/fixed_settings.hpp"
#include "base/service_registry.hpp"
#include "core/controller_client.hpp"
#include "core/core_service.hpp"
#include "core/http_download.hpp"
#include "core/proxy_provider_store.hpp"
#include "core/rule_provider_store.hpp"

#include "test_http_server.hpp"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>
#include <QCoroTimer>

#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>

#include "qt_print.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// One answer and the outcome it must lead to. The body is compared only when ok is true, and
// error_end only when it is false.
struct DownloadCase {
  const char* name;
  TestHttpServer::Answer answer;
  bool ok;
  QByteArray body;
  // How the error ends, where the case is about which error.
  QString error_end = {};
};

class HttpDownloadTest : public testing::TestWithParam<DownloadCase> {};

// The server gives the same answer to whatever is asked, so the parameter alone decides the
// outcome. The 500ms limits keep the case that gets no answer short, and the cap of 64 bytes is
// what the 65-byte body exceeds by one.
TEST_P(HttpDownloadTest, Downloads) {
  TestHttpServer server([](const auto&) { return GetParam().answer; });
  QByteArray data;
  QBuffer sink(&data);
  sink.open(QIODevice::WriteOnly);
  HttpDownload::Options options;
  options.send_timeout = 500ms;
  options.receive_timeout = 500ms;
  options.max_bytes = 64;
  // Path and query each hold a marker text. Both are looked for in the error below, so an error
  // message that quotes the URL, whole or in part, fails the test.
  const auto result = QCoro::waitFor(HttpDownload::get(server.url(QStringLiteral("/link/sub-secret-2?token=sub-secret-1")), &sink, options));
  EXPECT_EQ(result.ok, GetParam().ok) << result.error.toStdString();
  if (result.ok) {
    EXPECT_EQ(data, GetParam().body);
  } else {
    EXPECT_FALSE(result.error.isEmpty());
    // An empty error_end matches any text, so cases that leave it out only require that some error
    // is given.
    EXPECT_TRUE(result.error.endsWith(GetParam().error_end)) << result.error.toStdString();
    EXPECT_FALSE(result.error.contains(QStringLiteral("sub-secret-1"))) << "the query carries the subscription's token";
    EXPECT_FALSE(result.error.contains(QStringLiteral("sub-secret-2"))) << "so does the path";
  }
  // Exactly one request, also after a failure: a client that silently tried again would be caught
  // here. The assertion also guards first(), which must not be called on an empty list.
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_TRUE(server.requests().first().headers.contains("User-Agent: clash\r\n"));
}

// The cap is tested from both sides: one body really is 65 bytes long, the other only announces
// 1000000000 and sends ten, so it has to be refused on its declared length. In the case that
// breaks part way, 50 bytes are promised and ten arrive, which must count as a failure and not as
// a short file.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpDownloadTest,
    testing::Values(
        DownloadCase{"ok", TestHttpServer::ok("mixed-port: 7896\n"), true, "mixed-port: 7896\n"},
        DownloadCase{"server_error", TestHttpServer::status(500, "oops"), false, {}},
        DownloadCase{"breaks_part_way", {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n0123456789", 48}, false, {}},
        DownloadCase{"never_answers", {}, false, {}},
        DownloadCase{"over_the_cap", TestHttpServer::ok(QByteArray(65, 'x')), false, {}, "is larger than 64 bytes"},
        // The rest of the body is still to come, as from a real server: a
        // connection closed this early would be a reason for the client to
        // send the request again.
        DownloadCase{"declares_more_than_the_cap",
                     {"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n0123456789", -1, true},
                     false,
                     {},
                     "is larger than 64 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Panels that answer only some clients: the profile request names the one set.
TEST(SubscriptionDownload, UserAgentReachesTheServer) {
  // An empty variable means that the environment does not hold it at all, which is different from
  // holding an empty text. The third case sets both sources, to show that the command line wins.
  struct Case {
    const char* name;
    QStringList arguments;
    QString variable;
    QByteArray sent;
  };
  const Case cases[] = {
      {"built in", {}, {}, "clash"},
      {"environment", {}, "panel-env/1", "panel-env/1"},
      {"command line over environment", {"--user-agent", "panel-gate/2.0 (desktop)"}, "panel-env/1",
       "panel-gate/2.0 (desktop)"},
  };
  // One server serves all the cases, so its list of requests grows from one to the next.
  TestHttpServer server([](const auto&) { return TestHttpServer::ok("mixed-port: 7896\n"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment environment;
    if (!c.variable.isEmpty()) environment.insert(QStringLiteral("TAVRO_USER_AGENT"), c.variable);
    // The settings have to be registered before default_options() is called, as that is the only
    // way this case's arguments and environment can reach the options. They are taken out again
    // straight after, so that the next case can add its own.
    ServiceRegistry::instance().add(std::make_unique<FixedSettings>(c.arguments, environment));
    const CoreService::Options options = CoreService::default_options();
    const auto settings = ServiceRegistry::instance().remove<FixedSettings>();
    QByteArray data;
    QBuffer sink(&data);
    sink.open(QIODevice::WriteOnly);
    const auto result = QCoro::waitFor(HttpDownload::get(server.url(QStringLiteral("/sub")), &sink, options.download));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // last() is the request of the current case; the earlier entries belong to the cases before
    // it.
    EXPECT_TRUE(server.requests().last().headers.contains("User-Agent: " + c.sent + "\r\n"))
        << server.requests().last().headers.toStdString();
  }
}

TEST(ControllerClient, PutsTheProfilePathAndReportsStatus) {
  // The answer depends on the body: a path containing "bad" gets 400 with a JSON message, others
  // get 204 without a body. The second call below uses /bad.yaml for this reason.
  TestHttpServer server([](const TestHttpServer::Request& r) {
    return r.body.contains("bad") ? TestHttpServer::status(400, R"({"message":"bad profile"})")
                                  : TestHttpServer::Answer{"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"};
  });
  ControllerClient client;
  client.set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
  const auto good = QCoro::waitFor(client.put_configs(QStringLiteral("/home/u/clash/velk.yaml")));
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(good.status, 204);
  EXPECT_EQ(good.failure, ControllerClient::Failure::none);
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].path, "/configs?force=false");
  EXPECT_EQ(server.requests()[0].body, R"({"path":"/home/u/clash/velk.yaml"})");
  // No secret has been set yet, so the header must be absent altogether. The headers are
  // lowercased first because header names may be written in any case.
  EXPECT_FALSE(server.requests()[0].headers.toLower().contains("authorization"));

  // Set on a client that has already sent a request, so this also shows that a new secret applies
  // from the next request on.
  client.set_secret("0123abcd");
  const auto bad = QCoro::waitFor(client.put_configs(QStringLiteral("/bad.yaml")));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.failure, ControllerClient::Failure::status);
  EXPECT_TRUE(bad.error.contains(QStringLiteral("bad profile"))) << "the controller's own words are kept for the log";
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_TRUE(server.requests()[1].headers.contains("Authorization: Bearer 0123abcd")) << server.requests()[1].headers.toStdString();
}

// Three failures that must stay distinguishable: a server that takes the request and stays silent,
// a client that was never given an address, and a port that refuses the connection. Each has its
// own Failure value, and none of them may be reported as ok.
TEST(ControllerClient, GivesUpOnAStuckCoreAndWithoutAnAddress) {
  TestHttpServer server([](const auto&) { return TestHttpServer::Answer{}; });
  ControllerClient client;
  // Short limits, so that the silent server costs the test a moment instead of the client's
  // default wait.
  client.set_timeouts(2s, 300ms);
  client.set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
  const auto stuck = QCoro::waitFor(client.put_configs(QStringLiteral("/x.yaml")));
  EXPECT_FALSE(stuck.ok);
  EXPECT_EQ(stuck.failure, ControllerClient::Failure::answer_timeout);
  EXPECT_FALSE(stuck.error.isEmpty());

  ControllerClient unset;
  const auto nowhere = QCoro::waitFor(unset.put_configs(QStringLiteral("/x.yaml")));
  EXPECT_FALSE(nowhere.ok);
  EXPECT_EQ(nowhere.failure, ControllerClient::Failure::no_address);

  // Nothing listens on a port just released: the connection is refused.
  quint16 closed_port = 0;
  {
    // listen() without a port number lets the system pick a free one. The inner scope destroys the
    // probe, and with it the listening socket, before the client tries to connect.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    closed_port = probe.serverPort();
  }
  ControllerClient refused;
  refused.set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed_port)));
  EXPECT_EQ(QCoro::waitFor(refused.put_configs(QStringLiteral("/x.yaml"))).failure, ControllerClient::Failure::network);
}

// close(), as when the application goes: a waiting request ends, a new one is refused.
TEST(ControllerClient, CloseEndsAWaitingRequestAndRefusesNewOnes) {
  TestHttpServer server([](const auto&) { return TestHttpServer::Answer{}; });
  ControllerClient client;
  client.set_base_url(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
  auto waiting = client.put_configs(QStringLiteral("/x.yaml"));
  // The sleep runs the event loop, so the request gets under way and is really waiting when
  // close() is called. The check that the task is not ready proves that it did not end by itself
  // in the meantime.
  QCoro::waitFor(QCoro::sleepFor(200ms));
  ASSERT_FALSE(waiting.isReady());
  client.close();
  // Checked with no turn of the event loop in between: close() has to finish the waiting task
  // before it returns, since an application that is going away may not run its loop again.
  ASSERT_TRUE(waiting.isReady());
  // The list is evaluated from left to right, and both entries come after close(): first the
  // request that was cut off, then a new one. Both must report the same failure.
  for (const auto& response : {QCoro::waitFor(std::move(waiting)), QCoro::waitFor(client.put_configs(QStringLiteral("/y.yaml")))}) {
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.failure, ControllerClient::Failure::cancelled);
  }
}

// Gives each test its own home directory holding lan.txt with two address ranges. The directory is
// deleted with the fixture, so no cached download carries over from one test to another.
class RuleProviderStoreTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    QFile f(home.filePath(QStringLiteral("lan.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("10.0.0.0/8\n192.168.0.0/16\n");
  }
  QTemporaryDir home;
};

// An empty result is how confined_path() says no. In "a/../../x" the first ".." only cancels "a"
// and the second leaves the home, so looking at the start of the path would not be enough to
// refuse it.
TEST_F(RuleProviderStoreTest, ConfinesFilePathsToHome) {
  RuleProviderStore store{QDir(home.path())};
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {{"lan.txt", true},       {"./rules/lan.txt", true}, {"/etc/passwd", false},
                        {"../outside.txt", false}, {"a/../../x", false},      {"~/x", false},
                        {"", false}};
  for (const auto& c : cases) {
    const QString path = store.confined_path(QString::fromLatin1(c.path));
    EXPECT_EQ(!path.isEmpty(), c.allowed) << c.path;
    if (c.allowed) {
      // The slash is part of the comparison, as otherwise a sibling directory whose name merely
      // begins with the home's name would pass.
      EXPECT_TRUE(path.startsWith(home.path() + QLatin1Char('/'))) << c.path;
    }
  }
}

// A provider's field given as a list or a map stops the conversion with a
// reason; a scalar of another kind is read as its text, as the engine does.
TEST(RuleProviderSpecs, WrongTypesFailWithTheFieldNamed) {
  // Four fields times two wrong values. Each round starts from a fresh, valid pair of providers
  // and spoils one field of the second, so the error can only come from that field.
  for (const char* field : {"type", "behavior", "url", "path"}) {
    for (const char* value : {"[1]", R"({"a":1})"}) {
      SCOPED_TRACE(std::string(field) + ": " + value);
      auto providers = nlohmann::ordered_json::parse(R"({"ok": {"type": "file", "path": "a.txt"}, "bad": {"type": "http",
          "behavior": "domain", "url": "http://127.0.0.1/x", "path": "x.txt"}})");
      providers["bad"][field] = nlohmann::ordered_json::parse(value);
      QString error;
      // One bad provider makes the whole read fail, although the one before it is fine; the
      // message has to name both the provider and the field.
      EXPECT_FALSE(RuleProviderStore::read_specs(*YamlValue::from_json(providers), &error));
      EXPECT_EQ(error, QStringLiteral("rule provider bad: \"%1\" is not a text").arg(QString::fromLatin1(field)));
    }
  }
  // The number 123 becomes the text "123", and a null url is read as an empty one instead of being
  // refused as a wrong type.
  const auto specs = RuleProviderStore::read_specs(
      *YamlValue::from_json(
          nlohmann::ordered_json::parse(R"({"n": {"type": "file", "behavior": "classical", "path": 123, "url": null}})")),
      nullptr);
  ASSERT_TRUE(specs);
  EXPECT_EQ(*specs, (std::vector<RuleProviderStore::Spec>{{"n", "file", "classical", "", "123"}}));
}

// Loads the same specs three times: with the server up, with it failing but a cached copy present,
// and with neither. The provider whose path leaves the home is missing from the expected table, so
// it is dropped without spoiling the others.
TEST_F(RuleProviderStoreTest, DownloadsCachesAndFallsBackToTheCache) {
  bool up = true;
  TestHttpServer server([&](const auto&) {
    return up ? TestHttpServer::ok("payload:\n  - '+.ads.net'\n  - tracker.org\n") : TestHttpServer::status(503);
  });
  auto providers = nlohmann::ordered_json::parse(R"({
      "ads": {"type": "http", "behavior": "domain", "url": ")" + server.url(QStringLiteral("/ads")).toString().toStdString() + R"("},
      "lan": {"type": "file", "behavior": "ipcidr", "path": "lan.txt"},
      "escape": {"type": "file", "behavior": "classical", "path": "../../etc/hosts"}})");
  const auto specs = RuleProviderStore::read_specs(*YamlValue::from_json(providers), nullptr);
  ASSERT_TRUE(specs);
  RuleProviderStore store{QDir(home.path())};
  // The payload is turned into rules by behavior: for a domain list "+.ads.net" becomes
  // DOMAIN-SUFFIX,ads.net and plain tracker.org becomes DOMAIN,tracker.org, while each line of the
  // ipcidr file gets the IP-CIDR prefix.
  const PayloadTable expected{{"ads", {"DOMAIN-SUFFIX,ads.net", "DOMAIN,tracker.org"}},
                              {"lan", {"IP-CIDR,10.0.0.0/8", "IP-CIDR,192.168.0.0/16"}}};
  EXPECT_EQ(QCoro::waitFor(store.load(*specs)), expected);
  EXPECT_TRUE(QFile::exists(store.cache_path(QStringLiteral("ads"))));

  // From here on the server answers 503, so an equal result can only have come from the file the
  // first load wrote.
  up = false;
  EXPECT_EQ(QCoro::waitFor(store.load(*specs)), expected);

  // Without server and cache the provider is left out of the table, not entered with an empty
  // list.
  QFile::remove(store.cache_path(QStringLiteral("ads")));
  EXPECT_EQ(QCoro::waitFor(store.load(*specs)).count(QStringLiteral("ads")), 0u);
}

TEST(ProxyProviderStore, KeepsTheLastGoodCopy) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QByteArray answer = "ss://YWVzLTEyOC1nY206cA@10.0.0.1:1#a\n";
  int status = 200;
  TestHttpServer server([&](const auto&) { return status == 200 ? TestHttpServer::ok(answer) : TestHttpServer::status(status); });
  const std::string url = server.url(QStringLiteral("/nodes")).toString().toStdString();
  // Of the four providers only "remote" and "unnamed" can be written. "escape" points outside the
  // home and "local" is a file, which is why fetch() is expected to return 2.
  const auto providers = nlohmann::ordered_json::parse(R"({
      "remote": {"type": "http", "url": ")" + url + R"(", "path": "providers/remote.txt"},
      "unnamed": {"type": "http", "url": ")" + url + R"("},
      "escape": {"type": "http", "url": ")" + url + R"(", "path": "../escape.txt"},
      "local": {"type": "file", "path": "local.yaml"}})");
  ProxyProviderStore store{QDir(home.path())};
  const QString copy = home.filePath(QStringLiteral("providers/remote.txt"));
  // The engine reads a provider without "path" at this name.
  const QString unnamed = home.filePath(QStringLiteral("providers/proxies-b71199ebd070b36beab7317920c2c2f1.yaml"));
  EXPECT_EQ(store.copy_path(QStringLiteral("remote"), nlohmann::ordered_json::object()), unnamed);

  // A file that cannot be opened reads as empty, so a missing copy shows up as a mismatch with the
  // non-empty text expected.
  const auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  // fetch() returns how many copies changed, not how many downloads succeeded: the same answer
  // fetched again gives 0.
  EXPECT_EQ(QCoro::waitFor(store.fetch(providers)), 2);
  EXPECT_EQ(read(copy), answer);
  // Compared for equality, so any right for group or others fails the test; the node links in the
  // copy carry credentials.
  EXPECT_EQ(std::filesystem::status(copy.toStdString()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(QFile::exists(QDir(home.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));
  EXPECT_EQ(QCoro::waitFor(store.fetch(providers)), 0);  // unchanged

  // Kept aside because the loop overwrites answer, while the file must go on holding this text.
  const QByteArray good = answer;
  const struct {
    const char* name;
    int status;
    QByteArray body;
  } failures[] = {
      {"server error", 503, {}},
      {"a web page instead of nodes", 200, "<html><body>Please sign in</body></html>"},
      {"empty answer", 200, ""},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    status = f.status;
    answer = f.body;
    // Status 200 alone is not enough to replace a copy: the web page and the empty body arrive
    // with it too, and must be turned down for what they contain.
    EXPECT_EQ(QCoro::waitFor(store.fetch(providers)), 0);
    EXPECT_EQ(read(copy), good);
  }

  status = 200;
  // A list wrapped in base64 counts as nodes as well. The copy must equal the answer as it was
  // sent, still encoded, and both writable providers change again.
  answer = QByteArray("proxies:\n  - {name: b, type: direct}\n").toBase64();
  EXPECT_EQ(QCoro::waitFor(store.fetch(providers)), 2);
  EXPECT_EQ(read(copy), answer);
}

TEST(ProxyProviderStore, RefreshesAtTheShortestHttpInterval) {
  using std::chrono::seconds;
  // No value means that nothing needs refreshing. With 3600 and 600 the result is 600, and an
  // interval of 5 is raised to the floor of 60.
  const struct {
    const char* name;
    const char* providers;
    std::optional<seconds> interval;
  } cases[] = {
      {"none asks", R"({"a": {"type": "http", "url": "https://x/"}})", std::nullopt},
      {"the shortest wins", R"({"a": {"type": "http", "interval": 3600}, "b": {"type": "http", "interval": 600}})", seconds(600)},
      {"too short is raised", R"({"a": {"type": "http", "interval": 5}})", seconds(60)},
      {"file providers are not downloaded", R"({"a": {"type": "file", "interval": 30}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProxyProviderStore::refresh_interval(nlohmann::ordered_json::parse(c.providers)), c.interval);
  }
}

}  // namespace
}  // namespace tavro

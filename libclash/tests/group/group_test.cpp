/*
 * Checks how proxy groups choose a member, how a delay is measured over real sockets, and how a
 * profile turns into a table of groups. The choice tests write delays into the members with
 * record_delay and, for url-test and fallback groups, call update() before reading now(), so no
 * timer or network takes part. The probe tests drive measure_delay on an io_context of their own
 * against servers on this machine. The concurrency test swaps real dials for ones held at a Gate,
 * and the last three tests build a ProxyTable from parsed YAML and read back its groups and
 * warnings.
 */
#include "config/profile_parser.hpp"
#include "engine/proxy_table.hpp"
#include "group/fallback_group.hpp"
#include "group/latency_probe.hpp"
#include "group/load_balance_group.hpp"
#include "group/select_group.hpp"
#include "group/url_test_group.hpp"
#include "outbound/direct_proxy.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace clash {
namespace {

// The caller keeps these shared pointers, so a delay recorded on one of them after a group was
// built from the vector is seen by that group.
std::vector<std::shared_ptr<Proxy>> nodes(std::initializer_list<const char*> names) {
  std::vector<std::shared_ptr<Proxy>> out;
  for (const char* n : names) out.push_back(std::make_shared<DirectProxy>(n));
  return out;
}

TEST(TestUrl, ParseTable) {
  struct Case {
    const char* in;
    bool ok;
    bool https;
    const char* host;
    std::uint16_t port;
    const char* target;
  } cases[] = {
      {"https://www.gstatic.com/generate_204", true, true, "www.gstatic.com", 443, "/generate_204"},
      {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080, "/"},
      {"http://[::1]:81/a?b#c", true, false, "::1", 81, "/a?b"},
      {"http://host?x=1", true, false, "host", 80, "/?x=1"},
      {"ftp://host/", false, false, "", 0, ""},
      {"http://", false, false, "", 0, ""},
      {"http://host:99999/", false, false, "", 0, ""},
      {"http://user@host/", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto u = parse_test_url(c.in);
    // ASSERT rather than EXPECT, because the lines below dereference the result.
    ASSERT_EQ(u.has_value(), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(u->https, c.https) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->port, c.port) << c.in;
    EXPECT_EQ(u->target, c.target) << c.in;
  }
}

// Without a choice the first member is current. Selecting an unknown name returns false and leaves
// the earlier choice in place.
TEST(Groups, SelectKeepsTheChosenMember) {
  SelectGroup g("g", nodes({"a", "b"}));
  EXPECT_EQ(g.now(), "a");
  EXPECT_TRUE(g.select("b"));
  EXPECT_FALSE(g.select("missing"));
  EXPECT_EQ(g.now(), "b");
}

// The steps share one group, so each starts from the choice the step before it left, and their
// order matters. With a tolerance of 50, b at 120 is kept against c at 90 (30 faster), while b at
// 200 loses to c at 90 (110 faster). A current member that fails is replaced whatever the
// tolerance.
TEST(Groups, UrlTestPicksTheFastestBeyondTolerance) {
  auto members = nodes({"a", "b", "c"});
  UrlTestGroup g("auto", members, HealthCheckSettings{"http://x/", std::chrono::seconds(0), false}, 50);
  struct Step {
    int a, b, c;
    const char* now;
  } steps[] = {
      {-1, -1, -1, "a"},   // nothing alive: stays on the first
      {300, 100, 200, "b"},
      {300, 120, 90, "b"},  // c is faster by less than the tolerance
      {300, 200, 90, "c"},
      {300, -1, -1, "a"},   // c failed: the only live one
  };
  for (const auto& s : steps) {
    members[0]->record_delay(s.a);
    members[1]->record_delay(s.b);
    members[2]->record_delay(s.c);
    // The choice is made here from the recorded delays, after all three are written, so it
    // compares figures of the same step.
    g.update();
    EXPECT_EQ(g.now(), s.now) << s.a << " " << s.b << " " << s.c;
  }
}

// A failed member is passed over, and the group does not stick to the member it fell back to: once
// a has a delay again, the next update() returns to it.
TEST(Groups, FallbackUsesTheFirstLiveMember) {
  auto members = nodes({"a", "b", "c"});
  FallbackGroup g("fb", members, HealthCheckSettings{"http://x/", std::chrono::seconds(0), false});
  g.update();
  EXPECT_EQ(g.now(), "a");  // untested counts as alive
  members[0]->record_delay(-1);
  members[1]->record_delay(-1);
  members[2]->record_delay(40);
  g.update();
  EXPECT_EQ(g.now(), "c");
  members[0]->record_delay(10);
  g.update();
  EXPECT_EQ(g.now(), "a");
}

// Runs one probe to its end and returns the delay in milliseconds, or -1 when it fails. The
// io_context and the TLS context are built anew for each call, so the HTTPS test can change the
// trusted store between calls.
int measure(const std::string& url, std::chrono::milliseconds timeout) {
  boost::asio::io_context io;
  DirectProxy direct;
  auto future = boost::asio::co_spawn(io, measure_delay(io.get_executor(), direct, url, timeout, make_tls_client_context()),
                                      boost::asio::use_future);
  // This thread is the one that drives the coroutine, so run() has to come before get(): waiting
  // on the future first would block for ever. An exception from the coroutine comes out of get().
  io.run();
  return future.get();
}

// Each of 200 host names is picked twice with all members usable, then again after b fails.
// Hashing modulo the number of live members would not pass: a hash of 7 gives index 3 of a, b, c,
// d, which is d, but index 1 of a, c, d, which is c, so a host of a healthy member would move.
TEST(Groups, LoadBalanceHashesDestinationsAndSkipsDeadMembers) {
  auto members = nodes({"a", "b", "c", "d"});
  LoadBalanceGroup hash("h", members, {}, BalanceStrategy::consistent_hashing);
  std::map<std::string, std::string> first;
  std::set<std::string> used;
  for (int i = 0; i < 200; ++i) {
    const Destination dst{"host" + std::to_string(i) + ".test", std::nullopt, 443};
    first[dst.host] = hash.pick(dst).name();
    used.insert(first[dst.host]);
    EXPECT_EQ(hash.pick(dst).name(), first[dst.host]) << "the same host moved";
  }
  EXPECT_EQ(used.size(), 4u) << "hosts should spread over every member";
  // No update() is needed here: the next pick already sees the failed delay.
  members[1]->record_delay(-1);  // b goes down: only its hosts move
  for (const auto& [host, was] : first) {
    const auto now = hash.pick(Destination{host, std::nullopt, 443}).name();
    if (was == "b") EXPECT_NE(now, "b") << host;
    else EXPECT_EQ(now, was) << host;
  }
  // With no live member left, pick() still has to return one of them rather than nothing.
  for (auto& m : members) m->record_delay(-1);  // all down: still dials somewhere
  EXPECT_FALSE(hash.pick(Destination{"x.test", std::nullopt, 1}).name().empty());
}

// The destination is the same each time, so only the turn can change the pick. With b down from
// the start, four picks give a, c, a, c.
TEST(Groups, LoadBalanceRoundRobinTakesLiveMembersInTurn) {
  auto members = nodes({"a", "b", "c"});
  members[1]->record_delay(-1);
  LoadBalanceGroup turns("t", members, {}, BalanceStrategy::round_robin);
  std::string order;
  for (int i = 0; i < 4; ++i) order += turns.pick(Destination{"same.test", std::nullopt, 80}).name();
  EXPECT_EQ(order, "acac");
}

TEST(LatencyProbe, MeasuresUntilTheStatusLineWithinTheTimeOut) {
  test::OriginServer origin;
  // Zero is a valid result, since an answer from this machine can take less than a millisecond.
  // Only -1 means failure.
  const int ok = measure(origin.url("/generate_204"), std::chrono::seconds(2));
  EXPECT_GE(ok, 0);
  EXPECT_LT(ok, 1000);
  // Nothing listens on a port just reported free, so the connection is refused and the probe ends
  // with -1 before its time-out.
  EXPECT_EQ(measure("http://127.0.0.1:" + std::to_string(test::free_port()) + "/", std::chrono::seconds(2)), -1);

  // Accepts and never answers: the time-out decides.
  boost::asio::io_context silent_io;
  // The kernel completes connections to a listening socket by itself, so the probe connects
  // although accept is never called and silent_io never runs. Port 0 lets the system choose a free
  // one.
  boost::asio::ip::tcp::acceptor silent(silent_io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(measure("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/",
                    std::chrono::milliseconds(300)),
            -1);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited instead of failing early, with 50 ms of
  // slack under the 300 ms limit. The upper bound leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// HTTPS checks the certificate against the trusted store (SSL_CERT_FILE here)
// and the host name.
TEST(LatencyProbe, HttpsVerifiesTheCertificateAndTheName) {
  test::TempDir dir;
  const auto in = [&](const char* name) { return (dir.path() / name).string(); };
  auto openssl = [](std::vector<std::string> args) { return test::run("openssl", std::move(args)).status; };
  // Both authorities carry the same subject name but different keys. The unknown-CA case therefore
  // cannot be refused for a missing name alone; the signature has to be checked.
  for (const char* ca : {"ca", "other-ca"}) {
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", in((std::string(ca) + ".key").c_str()),
                       "-out", in((std::string(ca) + ".pem").c_str()), "-days", "2", "-subj", "/CN=Tavro Test CA"}),
              0);
  }
  ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", in("server.key"), "-out", in("server.csr"),
                     "-subj", "/CN=localhost"}),
            0);
  dir.write("ext.cnf", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // Only ca signs the server's certificate; other-ca has no part in it. The extensions come from
  // ext.cnf because the request made above holds none.
  ASSERT_EQ(openssl({"x509", "-req", "-in", in("server.csr"), "-CA", in("ca.pem"), "-CAkey", in("ca.key"),
                     "-CAcreateserial", "-out", in("server.pem"), "-days", "2", "-extfile", in("ext.cnf")}),
            0);
  const auto port = test::free_port();
  // With -www the server answers an HTTP request with a status page, which gives the probe the
  // status line it waits for.
  test::PeerProcess server("openssl", {"s_server", "-accept", std::to_string(port), "-cert", in("server.pem"), "-key",
                                       in("server.key"), "-www", "-quiet"});
  // The server starts in a process of its own. Probing before it listens would give -1, and the
  // two cases that expect a failure would then pass for the wrong reason.
  ASSERT_TRUE(test::wait_for_port(port));
  const auto url = [&](const char* host) { return "https://" + std::string(host) + ":" + std::to_string(port) + "/"; };
  struct Case {
    const char* name;
    const char* trusted;
    const char* host;
    bool ok;
  } cases[] = {
      {"trusted, right name", "ca.pem", "localhost", true},
      {"trusted, name not in the certificate", "ca.pem", "127.0.0.1", false},
      {"signed by an unknown CA", "other-ca.pem", "localhost", false},
  };
  for (const auto& c : cases) {
    // Set before measure(), which builds the TLS context; the last argument replaces the value of
    // the case before.
    setenv("SSL_CERT_FILE", in(c.trusted).c_str(), 1);
    const int delay = measure(url(c.host), std::chrono::seconds(3));
    // The probe returns -1 for any failure, without its cause. The first case proves that server
    // and port work, which leaves the certificate as the reason in the other two.
    EXPECT_EQ(delay >= 0, c.ok) << c.name << ": " << delay;
  }
  // The environment belongs to the whole process, so later tests must not inherit this store.
  unsetenv("SSL_CERT_FILE");
}

// A node whose dial waits until the test opens the gate, counting how many
// dials are in flight together.
struct Gate {
  // Timers that live in the frames of suspended dials. A pointer is valid only until its dial
  // resumes, so open() takes it out of the list before that can happen.
  std::vector<boost::asio::steady_timer*> waiting;
  std::size_t in_flight = 0, highest = 0, dials = 0;
  // Cancelling only queues the waiting dials; they resume when the io_context next runs. The list
  // is emptied first, so dials that start afterwards gather in a new one for the next call.
  void open() {
    for (auto* t : std::exchange(waiting, {})) t->cancel();
  }
};

// Keeps a reference to the gate, which must outlive the proxy. The counters need no lock because
// the test runs the io_context on a single thread.
class GatedProxy final : public Proxy {
 public:
  GatedProxy(std::string name, Gate& gate) : Proxy(std::move(name)), gate_(gate) {}
  std::string_view type_name() const override { return "Gated"; }
  boost::asio::awaitable<DialResult> dial(boost::asio::any_io_executor executor, const Destination&,
                                          DialContext&) override {
    ++gate_.dials;
    gate_.highest = std::max(gate_.highest, ++gate_.in_flight);
    // This expiry is never reached, so only Gate::open() ends the wait.
    boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
    gate_.waiting.push_back(&timer);
    // The cancellation arrives as an error code in the tuple. As an exception it would skip the
    // decrement below, and in_flight would stay too high.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    --gate_.in_flight;
    // No stream and an error text make the probe count as failed, so nothing is sent over a
    // network.
    co_return DialResult{nullptr, "gated"};
  }

 private:
  Gate& gate_;
};

// The two groups have 60 and 40 members and share one set of slots. Each pass lets the held dials
// end and others take their slots, so the rounds see 32, 32, 32 and then 4 dials, 100 in all.
TEST(HealthChecks, AnEngineRunsAtMostThirtyTwoProbesAtOnceAcrossItsGroups) {
  boost::asio::io_context io;
  Gate gate;
  const auto members = [&](const char* prefix, int count) {
    std::vector<std::shared_ptr<Proxy>> out;
    for (int i = 0; i < count; ++i) out.push_back(std::make_shared<GatedProxy>(prefix + std::to_string(i), gate));
    return out;
  };
  const HealthCheckSettings check{"http://127.0.0.1:1/", std::chrono::seconds(0), false};
  UrlTestGroup fast("fast", members("u", 60), check, 0);
  FallbackGroup backup("backup", members("f", 40), check);
  // One set for both checks: with a set for each group, up to 64 dials could be in flight
  // together.
  auto slots = ProbeSlots::make(io.get_executor());
  int finished = 0;
  // The casts give both entries one type, without which the braced list has no element type to
  // deduce.
  for (CheckedGroup* group : {static_cast<CheckedGroup*>(&fast), static_cast<CheckedGroup*>(&backup)}) {
    // An hour as the probe's time-out keeps it from ending a held dial during the test. The
    // handler counts a finished check even if it ended with an exception.
    boost::asio::co_spawn(io, check_group(io.get_executor(), *group, slots, std::chrono::hours(1), nullptr),
                          [&](std::exception_ptr) { ++finished; });
  }
  // Everything that can run runs, then the gate lets the waiting dials end.
  std::vector<std::size_t> rounds;
  // The limit of ten rounds turns a check that never finishes into a failed expectation instead of
  // an endless loop.
  while (finished < 2 && rounds.size() < 10) {
    // A context that has run out of work stays stopped, and poll() would then do nothing until it
    // is restarted.
    io.restart();
    io.poll();
    // Counted before the gate opens, while the dials of this round are still held.
    rounds.push_back(gate.in_flight);
    gate.open();
  }
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(gate.dials, 100u);
  EXPECT_EQ(gate.highest, 32u);
  // Guards the access to rounds[3] below.
  ASSERT_GE(rounds.size(), 4u);
  EXPECT_EQ(rounds[0], 32u) << "the slots are not all used";
  EXPECT_EQ(rounds[3], 4u);
}

// The raise starts strictly below ten seconds: 3 becomes 10, while 10 and 600 stay. Zero is left
// as it is instead of being raised. Only the changed group gets a warning, and it names that
// group.
TEST(HealthChecks, IntervalsUnderTenSecondsAreRaisedWithAWarning) {
  auto parsed = parse_profile(
      "proxies:\n  - {name: n, type: socks5, server: 127.0.0.1, port: 1080}\nproxy-groups:\n"
      "  - {name: eager, type: url-test, proxies: [n], url: 'http://x.test/', interval: 3}\n"
      "  - {name: off, type: fallback, proxies: [n], url: 'http://x.test/', interval: 0}\n"
      "  - {name: edge, type: load-balance, proxies: [n], url: 'http://x.test/', interval: 10}\n"
      "  - {name: calm, type: url-test, proxies: [n], url: 'http://x.test/', interval: 600}\n"
      "rules:\n  - MATCH,eager\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  std::string error;
  auto table = ProxyTable::build(*parsed.profile, nullptr, error);
  ASSERT_TRUE(table) << error;
  std::map<std::string, long> intervals;
  for (const auto& g : table->checked_groups()) intervals[g->name()] = g->health_check().interval.count();
  EXPECT_EQ(intervals, (std::map<std::string, long>{{"eager", 10}, {"off", 0}, {"edge", 10}, {"calm", 600}}));
  ASSERT_EQ(table->warnings().size(), 1u);
  EXPECT_NE(table->warnings()[0].find("\"eager\""), std::string::npos) << table->warnings()[0];
}

// The node hy is listed in two groups but reported once, with its line in the profile. The group
// kept still has ok and gets no warning of its own, while gone, left empty, receives REJECT as its
// one member.
TEST(Groups, LeftOutNodesAreLoggedOnceAndAnEmptiedGroupHoldsOnlyReject) {
  auto parsed = parse_profile(
      "proxies:\n"
      "  - {name: ok, type: socks5, server: 127.0.0.1, port: 1080}\n"
      "  - {name: hy, type: hysteria2, server: 127.0.0.1, port: 1}\n"
      "proxy-groups:\n"
      "  - {name: gone, type: url-test, proxies: [hy], url: 'http://x.test/'}\n"
      "  - {name: kept, type: select, proxies: [hy, ok]}\n"
      "rules:\n  - MATCH,gone\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  std::string error;
  auto table = ProxyTable::build(*parsed.profile, nullptr, error);
  ASSERT_TRUE(table) << error;
  // Compares the whole list, so an additional warning or another order fails too.
  EXPECT_EQ(table->warnings(), (std::vector<std::string>{
                                   "line 3: proxy \"hy\" (hysteria2) left out: type hysteria2 is not supported",
                                   "group \"gone\" has no usable member left; it holds only REJECT",
                               }));
  const auto gone = std::dynamic_pointer_cast<ProxyGroup>(table->find("gone"));
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->members().size(), 1u);
  EXPECT_EQ(gone->members()[0]->name(), "REJECT");
  EXPECT_EQ(table->find("hy"), nullptr);
}

// The check is added to the parsed profile by hand, before the table is built from it. It appears
// among the checked groups, with its interval of 3 raised to 10 like that of a group, but neither
// find() nor ordered() knows it.
TEST(HealthChecks, AProvidersCheckMeasuresItsNodesWithoutBecomingATarget) {
  auto parsed = parse_profile(
      "proxies:\n  - {name: n, type: socks5, server: 127.0.0.1, port: 1080}\n"
      "  - {name: m, type: socks5, server: 127.0.0.1, port: 1081}\n"
      "rules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  GroupConfig check;
  check.name = "provider p";
  check.type = GroupType::url_test;
  check.proxies = {"n", "m"};
  check.url = "http://x.test/";
  check.interval_s = 3;
  check.lazy = false;
  parsed.profile->provider_checks.push_back(check);
  std::string error;
  auto table = ProxyTable::build(*parsed.profile, nullptr, error);
  ASSERT_TRUE(table) << error;
  ASSERT_EQ(table->checked_groups().size(), 1u);
  const auto& group = *table->checked_groups()[0];
  ASSERT_EQ(group.members().size(), 2u);
  // The same object, not a copy: a delay recorded by this check lands on the node that the table
  // hands out.
  EXPECT_EQ(group.members()[0], table->find("n"));
  EXPECT_EQ(group.health_check().interval, std::chrono::seconds(10));
  EXPECT_FALSE(group.health_check().lazy);
  EXPECT_EQ(table->find("provider p"), nullptr);
  for (const auto& p : table->ordered()) EXPECT_NE(p->name(), "provider p");
}

}  // namespace
}  // namespace clash

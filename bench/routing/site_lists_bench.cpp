// GEOSITE decisions over site lists of 100,000 entries, and the program
// lookup behind PROCESS rules (a miss, a hit on a recent owner, a hit that
// scans /proc). The lookups print their 99th percentile as a counter.

#include "config/rule_parser.hpp"
#include "process/socket_owner_finder.hpp"
#include "route/geosite.pb.h"
#include "route/geosite_database.hpp"
#include "route/router.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace ip = boost::asio::ip;
using clash::geosite::Domain;

std::string label(std::mt19937& rng, int length) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < length; ++i) {
    s += letters[rng() % 36];
  }
  return s;
}

struct SiteWorkload {
  std::shared_ptr<const clash::GeoSiteDatabase> db;
  std::vector<clash::RuleConfig> rules;
  std::vector<clash::ConnectionMetadata> connections;
};

// Ten codes of 10,000 entries each (8,000 domain, 1,900 full, 100 plain;
// and the given number of regexes per code), one GEOSITE rule per code, then MATCH.
// Half of the connections name a listed site, half a name no list holds.
SiteWorkload make_sites(int regexes) {
  std::mt19937 rng(11);
  SiteWorkload w;
  clash::geosite::GeoSiteList list;
  std::vector<std::string> names;
  for (int code = 0; code < 10; ++code) {
    auto* site = list.add_entry();
    site->set_country_code("SITE" + std::to_string(code));
    const auto add = [&](Domain::Type type, std::string value) {
      auto* d = site->add_domain();
      d->set_type(type);
      d->set_value(std::move(value));
    };
    for (int i = 0; i < 8000; ++i) {
      names.push_back(label(rng, 9) + "." + label(rng, 3));
      add(Domain::DOMAIN, names.back());
    }
    for (int i = 0; i < 1900; ++i) {
      names.push_back("www." + label(rng, 10) + ".com");
      add(Domain::FULL, names.back());
    }
    for (int i = 0; i < 100; ++i) {
      add(Domain::PLAIN, label(rng, 7));
    }
    for (int i = 0; i < regexes; ++i) {
      add(Domain::REGEX, "^" + label(rng, 5) + "[0-9]+\\." + label(rng, 4) + "\\.net$");
    }
    auto rule = clash::parse_rule("GEOSITE,site" + std::to_string(code) + ",DIRECT", true);
    w.rules.push_back(*rule.rule);
  }
  w.rules.push_back(*clash::parse_rule("MATCH,node", true).rule);
  std::string error;
  w.db = clash::GeoSiteDatabase::parse(list.SerializeAsString(), error);
  if (!w.db) {
    std::cerr << "site lists: " << error << "\n";
  }
  for (int i = 0; i < 1024; ++i) {
    clash::ConnectionMetadata m;
    m.dst_port = 443;
    m.host = i % 2 == 0 ? "a." + names[rng() % names.size()] : label(rng, 10) + "." + label(rng, 5) + ".io";
    if (i % 4 == 0 && m.host.starts_with("a.www.")) {
      m.host.erase(0, 2);  // full entries match only the name itself
    }
    w.connections.push_back(std::move(m));
  }
  return w;
}

void BM_GeoSiteDecide(benchmark::State& state) {
  const auto w = make_sites(static_cast<int>(state.range(0)));
  if (!w.db) {
    state.SkipWithError("no site lists");
    return;
  }
  const clash::Router router(w.rules, nullptr, {}, w.db.get());
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = router.decide(w.connections[i++ % w.connections.size()]);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel("100,000 entries, " + std::to_string(state.range(0) * 10) + " of them regexes");
}
BENCHMARK(BM_GeoSiteDecide)->Arg(0)->Arg(2);

// Runs one lookup per iteration and reports the 99th percentile in µs.
template <typename Lookup>
void percentile_loop(benchmark::State& state, Lookup lookup) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto found = lookup();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(found);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["p50_us"] = us[us.size() / 2];
  }
}

// A socket that is gone by the time it is looked up, with the engine's three inbound ports.
void BM_ProcessLookupMiss(benchmark::State& state) {
  boost::asio::io_context io;
  ip::tcp::acceptor a(io, {ip::make_address("127.0.0.1"), 0}), b(io, {ip::make_address("127.0.0.1"), 0}),
      c(io, {ip::make_address("127.0.0.1"), 0});
  const std::uint16_t inbound[] = {a.local_endpoint().port(), b.local_endpoint().port(), c.local_endpoint().port()};
  std::uint16_t closed = 0;
  {
    ip::udp::socket gone(io, {ip::make_address("127.0.0.1"), 0});
    closed = gone.local_endpoint().port();
  }
  clash::SocketOwnerFinder finder;
  const auto address = ip::make_address("127.0.0.1");
  const auto network = state.range(0) != 0 ? clash::Network::udp : clash::Network::tcp;
  percentile_loop(state, [&] { return finder.find(network, address, closed, inbound); });
  state.SetLabel(network == clash::Network::udp ? "UDP" : "TCP, three inbound ports");
}
BENCHMARK(BM_ProcessLookupMiss)->Arg(0)->Arg(1);

void BM_ProcessLookupOtherHost(benchmark::State& state) {
  clash::SocketOwnerFinder finder;
  const auto address = ip::make_address("192.0.2.7");
  percentile_loop(state, [&] { return finder.find(clash::Network::tcp, address, 40000); });
}
BENCHMARK(BM_ProcessLookupOtherHost);

// A child process holding a TCP connection to 127.0.0.1:listener_port (the
// finder looks at its own process last, so the owner must be another one).
class ChildClient {
 public:
  explicit ChildClient(std::uint16_t listener_port) {
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(listener_port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sockaddr_in local{};
      socklen_t length = sizeof local;
      std::uint16_t port = 0;
      if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
          ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        port = ntohs(local.sin_port);
      }
      if (::write(fds[1], &port, sizeof port) == sizeof port) {
        ::pause();
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    if (pid_ < 0 || ::read(fds[0], &port_, sizeof port_) != sizeof port_) {
      port_ = 0;
    }
    ::close(fds[0]);
  }
  ~ChildClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildClient(const ChildClient&) = delete;
  ChildClient& operator=(const ChildClient&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// recent: the finder has seen this program lately; otherwise every lookup scans /proc.
void BM_ProcessLookupHit(benchmark::State& state) {
  boost::asio::io_context io;
  ip::tcp::acceptor listener(io, {ip::make_address("127.0.0.1"), 0});
  const ChildClient child(listener.local_endpoint().port());
  if (child.port() == 0) {
    state.SkipWithError("the child could not connect");
    return;
  }
  const auto address = ip::make_address("127.0.0.1");
  const std::uint16_t inbound[] = {listener.local_endpoint().port()};
  clash::SocketOwnerFinder shared;
  const bool recent = state.range(0) != 0;
  percentile_loop(state, [&] {
    if (recent) {
      return shared.find(clash::Network::tcp, address, child.port(), inbound);
    }
    clash::SocketOwnerFinder fresh;
    return fresh.find(clash::Network::tcp, address, child.port(), inbound);
  });
  state.SetLabel(recent ? "recent owner" : "full /proc scan");
}
BENCHMARK(BM_ProcessLookupHit)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();

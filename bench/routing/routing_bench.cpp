// One routing decision over a 10,000-rule profile of the usual mix (domains,
// suffixes, keywords, CIDRs, GEOIP, MATCH), and the parse of that profile.
// GEOIP uses the country database the build ships (assets/tp/clash/Country.mmdb
// beside bin/), so the figure includes real database lookups.

#include "config/profile_parser.hpp"
#include "route/geoip_database.hpp"
#include "route/router.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace ip = boost::asio::ip;

std::string label(std::mt19937& rng, int length) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < length; ++i) {
    s += letters[rng() % 36];
  }
  return s;
}

std::string ipv4(std::mt19937& rng) {
  return std::to_string(1 + rng() % 223) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) +
         "." + std::to_string(rng() % 256);
}

struct Workload {
  std::string profile;
  std::vector<clash::ConnectionMetadata> connections;
};

// 10,000 rules: 3,000 DOMAIN, 3,000 DOMAIN-SUFFIX, 400 DOMAIN-KEYWORD,
// 3,000 IP-CIDR, 400 IP-CIDR6, 199 GEOIP, then MATCH. Connections: a quarter
// hit early rules, the rest fall through to GEOIP or MATCH (the costly path).
Workload make_workload() {
  std::mt19937 rng(7);
  Workload w;
  w.profile = "mode: rule\nproxies:\n  - {name: node, type: socks5, server: 127.0.0.1, port: 1080}\nrules:\n";
  std::vector<std::string> domains, suffixes, keywords, cidrs;
  for (int i = 0; i < 3000; ++i) {
    domains.push_back(label(rng, 8) + "." + label(rng, 6) + ".com");
    w.profile += "  - DOMAIN," + domains.back() + ",node\n";
  }
  for (int i = 0; i < 3000; ++i) {
    suffixes.push_back(label(rng, 7) + ".net");
    w.profile += "  - DOMAIN-SUFFIX," + suffixes.back() + ",DIRECT\n";
  }
  for (int i = 0; i < 400; ++i) {
    keywords.push_back(label(rng, 6));
    w.profile += "  - DOMAIN-KEYWORD," + keywords.back() + ",REJECT\n";
  }
  for (int i = 0; i < 3000; ++i) {
    const int length = 8 + static_cast<int>(rng() % 17);
    cidrs.push_back(ipv4(rng));
    w.profile += "  - IP-CIDR," + cidrs.back() + "/" + std::to_string(length) + ",DIRECT,no-resolve\n";
  }
  for (int i = 0; i < 400; ++i) {
    w.profile += "  - IP-CIDR6,2001:" + std::to_string(1000 + i) + "::/32,node,no-resolve\n";
  }
  const char* countries[] = {"CN", "US", "JP", "DE", "FR", "GB", "KR", "SG", "HK", "TW"};
  for (int i = 0; i < 199; ++i) {
    w.profile += "  - GEOIP," + std::string(countries[i % 10]) + (i < 10 ? ",DIRECT\n" : ",node\n");
  }
  w.profile += "  - MATCH,node\n";

  for (int i = 0; i < 1024; ++i) {
    clash::ConnectionMetadata m;
    m.dst_port = 443;
    m.src_ip = ip::make_address("127.0.0.1");
    m.src_port = static_cast<std::uint16_t>(40000 + i);
    switch (i % 8) {
      case 0:
        m.host = domains[rng() % domains.size()];
        break;
      case 1:
        m.host = "www." + suffixes[rng() % suffixes.size()];
        break;
      case 2:
        m.host = "a" + keywords[rng() % keywords.size()] + ".org";
        break;
      case 3:
        m.dst_ip = ip::make_address(cidrs[rng() % cidrs.size()]);
        break;
      default:  // a name no domain rule knows, already resolved: every matcher runs
        m.host = label(rng, 10) + "." + label(rng, 5) + ".io";
        m.dst_ip = ip::make_address(ipv4(rng));
        break;
    }
    w.connections.push_back(std::move(m));
  }
  return w;
}

const Workload& workload() {
  static const Workload w = make_workload();
  return w;
}

std::shared_ptr<const clash::GeoIpDatabase> country_db() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto path = exe.parent_path().parent_path() / "assets/tp/clash/Country.mmdb";
  auto db = clash::GeoIpDatabase::open(path);
  if (!db) {
    std::cerr << "no country database at " << path << ": GEOIP rules will not match\n";
  }
  return db;
}

void BM_Decide(benchmark::State& state) {
  const auto parsed = clash::parse_profile(workload().profile);
  if (!parsed.profile) {
    state.SkipWithError(parsed.error.c_str());
    return;
  }
  const clash::Router router(parsed.profile->rules, country_db());
  const auto& connections = workload().connections;
  std::size_t i = 0;
  for (auto _ : state) {
    auto d = router.decide(connections[i++ % connections.size()]);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel(std::to_string(parsed.profile->rules.size()) + " rules");
}
BENCHMARK(BM_Decide);

void BM_ParseProfile(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = clash::parse_profile(workload().profile);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workload().profile.size()));
}
BENCHMARK(BM_ParseProfile)->Unit(benchmark::kMillisecond);

void BM_BuildRouter(benchmark::State& state) {
  const auto parsed = clash::parse_profile(workload().profile);
  for (auto _ : state) {
    clash::Router router(parsed.profile->rules, nullptr);
    benchmark::DoNotOptimize(router);
  }
}
BENCHMARK(BM_BuildRouter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The full-size load run: clash-soak [--connections N] [--total-mib M]
// [--rounds R] [--switch-connections S]. Prints the figures; exits 1 when a
// transfer failed, memory grew, or get_traffic was slow.

#include "load/load_scenarios.hpp"
#include "support/processes.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace clash::load;

int main(int argc, char** argv) {
  std::size_t connections = 10000, switch_connections = 1000;
  std::uint64_t total_mib = 1024;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const auto value = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--connections") connections = value;
    else if (flag == "--total-mib") total_mib = value;
    else if (flag == "--rounds") rounds = static_cast<int>(value);
    else if (flag == "--switch-connections") switch_connections = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  // Client, engine (two per tunnel) and origin share this process.
  const auto limit = raise_descriptor_limit(4 * connections + 1024);
  if (limit < 4 * connections + 256) {
    std::fprintf(stderr, "open file limit %llu is too low for %zu connections\n",
                 static_cast<unsigned long long>(limit), connections);
    return 1;
  }
  const std::uint64_t bytes = (total_mib << 20) / connections;
  clash::test::TempDir home;
  EngineHost host(home.path());
  if (!host.ok()) {
    std::fprintf(stderr, "the engine did not start\n");
    return 1;
  }
  EchoOrigin origin(4);
  bool good = true;
  std::printf("%zu connections held at once, %llu bytes each way per connection, %d rounds\n", connections,
              static_cast<unsigned long long>(bytes), rounds);
  const auto figures = run_rounds(host, origin, connections, bytes, rounds);
  for (std::size_t r = 0; r < figures.size(); ++r) {
    const auto& f = figures[r];
    std::printf("round %zu: held %zu; open: %s; transfer: %s; RSS after %.1f MiB; get_traffic %zu calls, max %.3f ms, "
                "p99 %.3f ms\n",
                r + 1, f.held, describe(f.open).c_str(), describe(f.transfer).c_str(), f.resident_after / 1048576.0,
                f.traffic.calls, f.traffic.max_ms, f.traffic.p99_ms);
    good = good && f.held == connections && f.transfer.failed == 0 && f.transfer.bytes == connections * bytes &&
           f.traffic.max_ms < 1.0;
  }
  if (figures.size() >= 3) {
    const double grown = (static_cast<double>(figures.back().resident_after) - figures[1].resident_after) / 1048576.0;
    std::printf("RSS growth from round 2 to round %zu: %.1f MiB\n", figures.size(), grown);
    good = good && grown < 16.0;
  }
  const auto s = run_switch(host, origin, switch_connections, (64ull << 20) / switch_connections * 16);
  std::printf("reload + switch with %zu open: PUT /configs %d, PUT /proxies %d; before: %s; after: %s; "
              "new tunnel after switching back: %s; get_traffic max %.3f ms, p99 %.3f ms\n",
              switch_connections, s.reload_status, s.switch_status, describe(s.before).c_str(),
              describe(s.after).c_str(), describe(s.next).c_str(), s.traffic.max_ms, s.traffic.p99_ms);
  good = good && s.open.tunnels == switch_connections && s.reload_status == 204 && s.switch_status == 204 &&
         s.before.failed == 0 && s.after.failed == 0 && s.next.tunnels == 1 && s.next.failed == 0 &&
         s.traffic.max_ms < 1.0;
  std::printf("%s\n", good ? "soak passed" : "soak FAILED");
  return good ? 0 : 1;
}

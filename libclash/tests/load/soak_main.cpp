// The full-size load run: clash-soak [--connections N] [--total-mib M]
// [--rounds R] [--switch-connections S]. The engine, the echo origin and the
// clients run in three processes, so each needs at most two descriptors per
// tunnel and the engine's memory is measured alone. Prints the figures;
// exits 1 when a transfer failed, memory grew or get_traffic was slow (its
// 99th percentile over 1 ms; single outliers are the scheduler's and are shown).

#include "load/engine_host.hpp"
#include "load/load_scenarios.hpp"
#include "support/processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace clash::load;

namespace {

struct Child {
  pid_t pid = -1;
  FILE* to = nullptr;    // its stdin side
  FILE* from = nullptr;  // its answers
};

// Runs body in a child process that talks over two pipes; the child ends
// when body returns.
Child fork_child(const std::function<void(FILE* in, FILE* out)>& body) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    body(fdopen(down[0], "r"), fdopen(up[1], "w"));
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  return {pid, fdopen(down[1], "w"), fdopen(up[0], "r")};
}

void finish(Child& child) {
  if (child.to) fclose(child.to);
  if (child.from) fclose(child.from);
  int status = 0;
  if (child.pid > 0) waitpid(child.pid, &status, 0);
}

// Asks the engine's process to look at itself.
class RemoteProbe final : public EngineProbe {
 public:
  explicit RemoteProbe(Child& engine) : engine_(engine) {}
  EngineStats look() override {
    EngineStats s;
    std::fprintf(engine_.to, "look\n");
    std::fflush(engine_.to);
    unsigned long long resident = 0, heap = 0, calls = 0;
    if (std::fscanf(engine_.from, "%llu %llu %llu %lf %lf", &resident, &heap, &calls, &s.traffic.max_ms,
                    &s.traffic.p99_ms) == 5) {
      s.resident = resident;
      s.heap_in_use = heap;
      s.traffic.calls = calls;
    }
    return s;
  }

 private:
  Child& engine_;
};

void wait_for_end(FILE* in) {
  char line[64];
  while (std::fgets(line, sizeof line, in)) {
  }
}

}  // namespace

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
  const std::uint64_t wanted = 2 * connections + 64;
  const auto limit = raise_descriptor_limit(wanted);
  if (limit < wanted) {
    std::fprintf(stderr, "open file limit %llu is below the %llu that %zu connections need\n",
                 static_cast<unsigned long long>(limit), static_cast<unsigned long long>(wanted), connections);
    return 1;
  }
  clash::test::TempDir home;
  Child origin = fork_child([](FILE* in, FILE* out) {
    EchoOrigin echo(4);
    std::fprintf(out, "%u\n", echo.port());
    std::fflush(out);
    wait_for_end(in);
  });
  Child engine = fork_child([&home](FILE* in, FILE* out) {
    EngineHost host(home.path());
    std::fprintf(out, "%d %u %u\n", host.ok() ? 1 : 0, host.mixed_port(), host.controller_port());
    std::fflush(out);
    LocalProbe probe;
    char line[64];
    while (std::fgets(line, sizeof line, in)) {
      const auto s = probe.look();
      std::fprintf(out, "%llu %llu %zu %f %f\n", static_cast<unsigned long long>(s.resident),
                   static_cast<unsigned long long>(s.heap_in_use), s.traffic.calls,
                   s.traffic.max_ms, s.traffic.p99_ms);
      std::fflush(out);
    }
  });
  Target target;
  int ok = 0;
  unsigned origin_port = 0, mixed = 0, controller = 0;
  if (std::fscanf(origin.from, "%u", &origin_port) != 1 ||
      std::fscanf(engine.from, "%d %u %u", &ok, &mixed, &controller) != 3 || !ok) {
    std::fprintf(stderr, "the engine or the origin did not start\n");
    finish(engine);
    finish(origin);
    return 1;
  }
  target = {static_cast<std::uint16_t>(mixed), static_cast<std::uint16_t>(controller),
            static_cast<std::uint16_t>(origin_port), home.path() / "reloaded.yaml"};
  RemoteProbe probe(engine);

  const std::uint64_t bytes = (total_mib << 20) / connections;
  bool good = true;
  std::printf("%zu connections held at once, %llu bytes each way per connection, %d rounds\n", connections,
              static_cast<unsigned long long>(bytes), rounds);
  const auto figures = run_rounds(target, probe, connections, bytes, rounds);
  for (std::size_t r = 0; r < figures.size(); ++r) {
    const auto& f = figures[r];
    std::printf("round %zu: held %zu; open: %s; transfer: %s; engine RSS after %.1f MiB (heap in use %.1f MiB); get_traffic %zu calls, "
                "max %.3f ms, p99 %.3f ms\n",
                r + 1, f.held, describe(f.open).c_str(), describe(f.transfer).c_str(), f.after.resident / 1048576.0,
                f.after.heap_in_use / 1048576.0,
                f.after.traffic.calls, f.after.traffic.max_ms, f.after.traffic.p99_ms);
    good = good && f.held == connections && f.transfer.failed == 0 && f.transfer.bytes == connections * bytes &&
           f.after.traffic.p99_ms < 1.0;
  }
  if (figures.size() >= 3) {
    const double grown = (static_cast<double>(figures.back().after.resident) - figures[1].after.resident) / 1048576.0;
    const double heap_grown =
        (static_cast<double>(figures.back().after.heap_in_use) - figures[1].after.heap_in_use) / 1048576.0;
    std::printf("engine growth from round 2 to round %zu: RSS %.1f MiB, heap in use %.1f MiB\n", figures.size(), grown,
                heap_grown);
    good = good && grown < 16.0;
  }
  const auto s = run_switch(target, probe, switch_connections, 1ull << 20);
  std::printf("reload + switch with %zu open: PUT /configs %d, PUT /proxies %d; before: %s; after: %s; "
              "new tunnel after switching back: %s; get_traffic %zu calls, max %.3f ms, p99 %.3f ms\n",
              switch_connections, s.reload_status, s.switch_status, describe(s.before).c_str(),
              describe(s.after).c_str(), describe(s.next).c_str(), s.stats.traffic.calls, s.stats.traffic.max_ms,
              s.stats.traffic.p99_ms);
  good = good && s.open.tunnels == switch_connections && s.reload_status == 204 && s.switch_status == 204 &&
         s.before.failed == 0 && s.after.failed == 0 && s.next.tunnels == 1 && s.next.failed == 0 &&
         s.stats.traffic.p99_ms < 1.0;
  finish(engine);
  finish(origin);
  std::printf("%s\n", good ? "soak passed" : "soak FAILED");
  return good ? 0 : 1;
}

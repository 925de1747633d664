// Hundreds of tunnels held at once through the mixed port, every byte
// checked; memory flat across rounds; a reload and a node switch under load.

#include "load/engine_host.hpp"
#include "load/load_scenarios.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

namespace clash::load {
namespace {

constexpr std::size_t connections = 400;
constexpr std::uint64_t bytes = 64 * 1024;

Target target(const EngineHost& host, const EchoOrigin& origin) {
  return {host.mixed_port(), host.controller_port(), origin.port(), host.reload_profile()};
}

TEST(Load, TunnelsHeldAtOnceCarryEveryByteAndMemoryStaysFlat) {
  ASSERT_GE(raise_descriptor_limit(8 * connections + 256), 4 * connections + 64);
  test::TempDir home;
  EngineHost host(home.path());
  ASSERT_TRUE(host.ok());
  EchoOrigin origin;
  LocalProbe probe;
  const auto rounds = run_rounds(target(host, origin), probe, connections, bytes, 3);
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r + 1));
    EXPECT_EQ(rounds[r].held, connections) << describe(rounds[r].open);
    EXPECT_EQ(rounds[r].transfer.failed, 0u) << describe(rounds[r].transfer);
    EXPECT_EQ(rounds[r].transfer.bytes, connections * bytes);
    EXPECT_GT(rounds[r].after.traffic.calls, 0u);
    // The median: a few hundred calls on a busy test machine see the
    // scheduler too; a call that waited on the relays would be slow throughout.
    EXPECT_LT(rounds[r].after.traffic.median_ms, 1.0);
  }
  // The first round warms the pools; later ones must reuse what it took.
  // AddressSanitizer keeps freed blocks in a quarantine of up to 256 MiB, so
  // its resident size grows by design; its allocator's live bytes do not.
  const auto grown = [&](std::uint64_t EngineStats::*figure) {
    return static_cast<std::int64_t>(rounds[2].after.*figure) - static_cast<std::int64_t>(rounds[1].after.*figure);
  };
  if constexpr (under_asan) {
    EXPECT_LT(grown(&EngineStats::heap_in_use), 8 << 20)
        << "heap in use after rounds: " << rounds[0].after.heap_in_use << " " << rounds[1].after.heap_in_use << " "
        << rounds[2].after.heap_in_use;
  } else {
    EXPECT_LT(grown(&EngineStats::resident), 8 << 20) << "resident after rounds: " << rounds[0].after.resident << " "
                                                      << rounds[1].after.resident << " " << rounds[2].after.resident;
  }
  EXPECT_EQ(origin.open_connections(), 0u);
}

TEST(Load, ReloadAndNodeSwitchLeaveEstablishedDirectTunnelsRunning) {
  ASSERT_GE(raise_descriptor_limit(8 * connections + 256), 4 * connections + 64);
  test::TempDir home;
  EngineHost host(home.path());
  ASSERT_TRUE(host.ok());
  EchoOrigin origin;
  LocalProbe probe;
  const auto f = run_switch(target(host, origin), probe, connections, bytes);
  EXPECT_EQ(f.open.tunnels, connections) << describe(f.open);
  EXPECT_EQ(f.reload_status, 204);
  EXPECT_EQ(f.switch_status, 204);
  EXPECT_EQ(f.before.failed, 0u) << describe(f.before);
  EXPECT_EQ(f.after.failed, 0u) << describe(f.after);
  EXPECT_EQ(f.after.bytes, connections * bytes);
  EXPECT_EQ(f.switch_back_status, 204);
  EXPECT_EQ(f.next.tunnels, 1u) << describe(f.next);
  EXPECT_EQ(f.next.failed, 0u) << describe(f.next);
  EXPECT_LT(f.stats.traffic.median_ms, 1.0);
}

}  // namespace
}  // namespace clash::load

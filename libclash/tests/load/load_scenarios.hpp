#pragma once

// The load runs, sized by the caller: a few hundred tunnels in ctest, ten
// thousand in scripts/soak.

#include "load/engine_host.hpp"
#include "load/load_driver.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace clash::load {

struct TrafficTiming {
  std::size_t calls = 0;
  double max_ms = 0;
  double p99_ms = 0;
};

struct RoundFigures {
  TransferReport open, transfer;
  std::size_t held = 0;               // tunnels open at once
  std::uint64_t resident_after = 0;   // bytes, once every tunnel is closed
  TrafficTiming traffic;
};

// Per round: opens connections tunnels, holds them all, then moves bytes
// each way through every one and closes them.
std::vector<RoundFigures> run_rounds(EngineHost& host, EchoOrigin& origin, std::size_t connections,
                                     std::uint64_t bytes, int rounds);

struct SwitchFigures {
  TransferReport open, before, after, next;
  int reload_status = 0, switch_status = 0, switch_back_status = 0;
  TrafficTiming traffic;
};

// Holds connections DIRECT tunnels mid-transfer while the profile is
// reloaded and the group switched to another node; then finishes them, and
// after switching back, checks a new tunnel.
SwitchFigures run_switch(EngineHost& host, EchoOrigin& origin, std::size_t connections, std::uint64_t bytes);

std::string describe(const TransferReport& r);

}  // namespace clash::load

#pragma once

// The load runs, sized by the caller: a few hundred tunnels in ctest, ten
// thousand in scripts/soak (where the engine runs in a process of its own).

#include "load/load_driver.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clash::load {

struct TrafficTiming {
  std::size_t calls = 0;
  double max_ms = 0;
  double p99_ms = 0;
  double median_ms = 0;
};

// What the engine's process looks like between steps.
struct EngineStats {
  std::uint64_t resident = 0;  // bytes
  std::uint64_t heap_in_use = 0;  // bytes malloc handed out and has not got back
  TrafficTiming traffic;       // get_traffic calls since the last look
};

class EngineProbe {
 public:
  virtual ~EngineProbe() = default;
  virtual EngineStats look() = 0;
};

// Calls get_traffic on a thread of its own, the way the app's UI thread does
// (only far more often), timing every call; looks at this process.
class LocalProbe final : public EngineProbe {
 public:
  LocalProbe();
  ~LocalProbe() override;
  LocalProbe(const LocalProbe&) = delete;
  LocalProbe& operator=(const LocalProbe&) = delete;
  EngineStats look() override;

 private:
  void sample();
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> samples_;
  std::thread thread_;
};

struct Target {
  std::uint16_t mixed_port = 0, controller_port = 0, origin_port = 0;
  std::filesystem::path reload_profile;  // for PUT /configs
};

struct RoundFigures {
  TransferReport open, transfer;
  std::size_t held = 0;  // tunnels open at once
  EngineStats after;     // once every tunnel is closed
};

// Per round: opens connections tunnels, holds them all, then moves bytes
// each way through every one and closes them.
std::vector<RoundFigures> run_rounds(const Target& target, EngineProbe& probe, std::size_t connections,
                                     std::uint64_t bytes, int rounds);

struct SwitchFigures {
  TransferReport open, before, after, next;
  int reload_status = 0, switch_status = 0, switch_back_status = 0;
  EngineStats stats;
};

// Holds connections DIRECT tunnels mid-transfer while the profile is
// reloaded and the group "Proxy" switched to its other node; then finishes
// them, and after switching back, checks a new tunnel.
SwitchFigures run_switch(const Target& target, EngineProbe& probe, std::size_t connections, std::uint64_t bytes);

std::string describe(const TransferReport& r);

}  // namespace clash::load

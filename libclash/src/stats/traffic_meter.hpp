#pragma once

// Byte totals of every relayed connection and the rate over the last second.

#include <atomic>
#include <cstdint>

namespace clash {

struct TrafficRate {
  std::uint64_t up = 0;    // bytes per second, client to destination
  std::uint64_t down = 0;
};

class TrafficMeter {
 public:
  void add_up(std::uint64_t n) { up_.fetch_add(n, std::memory_order_relaxed); }
  void add_down(std::uint64_t n) { down_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t up_total() const { return up_.load(std::memory_order_relaxed); }
  std::uint64_t down_total() const { return down_.load(std::memory_order_relaxed); }

  // Called once a second; the rate is what moved since the previous call.
  void tick();
  TrafficRate rate() const { return {rate_up_.load(), rate_down_.load()}; }

 private:
  std::atomic<std::uint64_t> up_{0}, down_{0};
  std::uint64_t last_up_ = 0, last_down_ = 0;  // only the ticker touches these
  std::atomic<std::uint64_t> rate_up_{0}, rate_down_{0};
};

}  // namespace clash

#include "load/load_scenarios.hpp"

#include "clash.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace clash::load {

namespace {
using Clock = std::chrono::steady_clock;

// Calls get_traffic on a thread of its own, the way the app's UI thread does,
// only far more often, and times every call.
class TrafficSampler {
 public:
  TrafficSampler() : thread_([this] { sample(); }) {}
  ~TrafficSampler() { finish(); }
  TrafficSampler(const TrafficSampler&) = delete;
  TrafficSampler& operator=(const TrafficSampler&) = delete;

  TrafficTiming finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    TrafficTiming t;
    t.calls = samples_.size();
    if (samples_.empty()) return t;
    std::sort(samples_.begin(), samples_.end());
    t.max_ms = samples_.back();
    t.p99_ms = samples_[samples_.size() * 99 / 100];
    return t;
  }

 private:
  void sample() {
    while (!stop_) {
      const auto start = Clock::now();
      std::string copy = get_traffic();
      samples_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<double> samples_;
  std::thread thread_;
};

TrafficTiming worst(TrafficTiming a, const TrafficTiming& b) {
  a.calls += b.calls;
  a.max_ms = std::max(a.max_ms, b.max_ms);
  a.p99_ms = std::max(a.p99_ms, b.p99_ms);
  return a;
}
}  // namespace

std::vector<RoundFigures> run_rounds(EngineHost& host, EchoOrigin& origin, std::size_t connections,
                                     std::uint64_t bytes, int rounds) {
  std::vector<RoundFigures> figures;
  LoadClient client(host.mixed_port());
  for (int r = 0; r < rounds; ++r) {
    RoundFigures f;
    TrafficSampler sampler;
    f.open = client.open(connections, origin.port());
    f.held = client.held();
    f.transfer = client.transfer(bytes, true);
    f.traffic = sampler.finish();
    client.close_all();
    // The engine's side of each tunnel ends a moment after the client's.
    for (int i = 0; i < 200 && origin.open_connections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    f.resident_after = resident_bytes();
    figures.push_back(f);
  }
  return figures;
}

SwitchFigures run_switch(EngineHost& host, EchoOrigin& origin, std::size_t connections, std::uint64_t bytes) {
  SwitchFigures f;
  LoadClient client(host.mixed_port());
  TrafficSampler sampler;
  f.open = client.open(connections, origin.port());
  // The bytes are on their way while the profile and the node change.
  auto first_half = std::async(std::launch::async, [&] { return client.transfer(bytes / 2, false); });
  const auto profile = host.write_profile("reloaded.yaml", 1);
  f.reload_status = http_request(host.controller_port(), "PUT", "/configs", R"({"path":")" + profile.string() + "\"}");
  f.switch_status = http_request(host.controller_port(), "PUT", "/proxies/Proxy", R"({"name":"spare"})");
  f.before = first_half.get();
  f.after = client.transfer(bytes - bytes / 2, true);
  f.switch_back_status = http_request(host.controller_port(), "PUT", "/proxies/Proxy", R"({"name":"DIRECT"})");
  LoadClient next(host.mixed_port(), 1);
  f.next = next.open(1, origin.port());
  const auto moved = next.transfer(bytes, true);
  f.next.failed += moved.failed;
  f.next.bytes = moved.bytes;
  if (f.next.first_error.empty()) f.next.first_error = moved.first_error;
  f.traffic = worst(f.traffic, sampler.finish());
  return f;
}

std::string describe(const TransferReport& r) {
  std::ostringstream out;
  out << r.tunnels << " ok, " << r.failed << " failed, " << r.bytes << " bytes in " << r.seconds << " s";
  if (!r.first_error.empty()) out << " (first error: " << r.first_error << ")";
  return out.str();
}

}  // namespace clash::load

#include "load/load_scenarios.hpp"

#include "clash.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>

namespace clash::load {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

LocalProbe::LocalProbe() : thread_([this] { sample(); }) {}

LocalProbe::~LocalProbe() {
  stop_ = true;
  thread_.join();
}

void LocalProbe::sample() {
  while (!stop_) {
    const auto start = Clock::now();
    const std::string copy = get_traffic();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    {
      std::lock_guard lock(mutex_);
      samples_.push_back(ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

EngineStats LocalProbe::look() {
  std::vector<double> samples;
  {
    std::lock_guard lock(mutex_);
    samples.swap(samples_);
  }
  EngineStats stats;
  stats.resident = resident_bytes();
  stats.heap_in_use = heap_in_use_bytes();
  stats.traffic.calls = samples.size();
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    stats.traffic.max_ms = samples.back();
    stats.traffic.p99_ms = samples[samples.size() * 99 / 100];
    stats.traffic.median_ms = samples[samples.size() / 2];
  }
  return stats;
}

std::vector<RoundFigures> run_rounds(const Target& target, EngineProbe& probe, std::size_t connections,
                                     std::uint64_t bytes, int rounds) {
  std::vector<RoundFigures> figures;
  LoadClient client(target.mixed_port);
  probe.look();
  for (int r = 0; r < rounds; ++r) {
    RoundFigures f;
    f.open = client.open(connections, target.origin_port);
    f.held = client.held();
    f.transfer = client.transfer(bytes, true);
    client.close_all();
    // The engine's side of each tunnel ends a moment after the client's.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    f.after = probe.look();
    figures.push_back(f);
  }
  return figures;
}

SwitchFigures run_switch(const Target& target, EngineProbe& probe, std::size_t connections, std::uint64_t bytes) {
  SwitchFigures f;
  LoadClient client(target.mixed_port);
  probe.look();
  f.open = client.open(connections, target.origin_port);
  // The bytes are on their way while the profile and the node change.
  auto first_half = std::async(std::launch::async, [&] { return client.transfer(bytes / 2, false); });
  f.reload_status = http_request(target.controller_port, "PUT", "/configs",
                                 R"({"path":")" + target.reload_profile.string() + "\"}");
  f.switch_status = http_request(target.controller_port, "PUT", "/proxies/Proxy", R"({"name":"spare"})");
  f.before = first_half.get();
  f.after = client.transfer(bytes - bytes / 2, true);
  f.switch_back_status = http_request(target.controller_port, "PUT", "/proxies/Proxy", R"({"name":"DIRECT"})");
  LoadClient next(target.mixed_port, 1);
  f.next = next.open(1, target.origin_port);
  const auto moved = next.transfer(bytes, true);
  f.next.failed += moved.failed;
  f.next.bytes = moved.bytes;
  if (f.next.first_error.empty()) f.next.first_error = moved.first_error;
  f.stats = probe.look();
  return f;
}

std::string describe(const TransferReport& r) {
  std::ostringstream out;
  out << r.tunnels << " ok, " << r.failed << " failed, " << r.bytes << " bytes in " << r.seconds << " s";
  if (!r.first_error.empty()) out << " (first error: " << r.first_error << ")";
  return out.str();
}

}  // namespace clash::load

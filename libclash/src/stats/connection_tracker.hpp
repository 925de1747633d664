#pragma once

// The connections being relayed now, for /connections and for closing them.

#include "route/router.hpp"
#include "stats/traffic_meter.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct TrackedConnection {
  std::string id;
  ConnectionMetadata metadata;
  std::string inbound_type;          // "HTTP", "HTTPS", "Socks5"
  std::vector<std::string> chains;   // node first, outermost group last
  std::string rule;                  // e.g. "DomainSuffix", "Match"
  std::string rule_payload;
  std::chrono::system_clock::time_point start;
  std::atomic<std::uint64_t> upload{0};
  std::atomic<std::uint64_t> download{0};
  std::function<void()> close;       // safe from any thread
};

class ConnectionTracker {
 public:
  explicit ConnectionTracker(TrafficMeter& meter) : meter_(meter) {}

  // Registers a connection under a fresh id; it leaves with remove().
  void add(const std::shared_ptr<TrackedConnection>& connection);
  void remove(const std::string& id);
  bool close(const std::string& id);
  void close_all();
  // Closes the connections that came in through one inbound ("tun").
  void close_inbound(std::string_view type);
  std::size_t size() const;

  nlohmann::ordered_json to_json() const;

 private:
  std::string next_id();

  TrafficMeter& meter_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<TrackedConnection>> connections_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace clash

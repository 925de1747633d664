#pragma once

// The connections being relayed now, for /connections and for closing them.
// Each one's end is logged in one line: target, rule, chain, bytes, duration.
// The table is split in shards by id, so the workers adding and removing
// their own connections rarely meet on a lock.

#include "net/connection_metadata.hpp"
#include "runtime/logger.hpp"
#include "stats/traffic_meter.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A connection as /connections lists it, started now; add() files it.
std::shared_ptr<TrackedConnection> make_tracked(ConnectionMetadata metadata, std::string inbound_type,
                                                std::vector<std::string> chains, std::string rule,
                                                std::string rule_payload, std::function<void()> close);

class ConnectionTracker {
 public:
  ConnectionTracker(TrafficMeter& meter, Logger& logger);

  // Registers a connection under a fresh id; it leaves with remove(), which
  // logs its summary.
  void add(const std::shared_ptr<TrackedConnection>& connection);
  void remove(const std::string& id);
  bool close(const std::string& id);
  void close_all();
  // Closes the connections that came in through one inbound ("tun").
  void close_inbound(std::string_view type);
  std::size_t size() const;
  // The connections now, in id order.
  std::vector<std::shared_ptr<const TrackedConnection>> list() const;
  // Its totals count every connection since the start.
  const TrafficMeter& meter() const { return meter_; }

 private:
  static constexpr std::size_t shard_count = 64;
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<TrackedConnection>> connections;
  };

  std::string next_id();
  Shard& shard_of(const std::string& id);
  // The close functions of the connections that pass keep.
  std::vector<std::function<void()>> closes_of(const std::function<bool(const TrackedConnection&)>& keep) const;

  TrafficMeter& meter_;
  Logger& logger_;
  // Ids are a count run through a keyed bijection: unique without a shared
  // lock, and not guessable from another one.
  const std::uint64_t id_key_[2];
  std::atomic<std::uint64_t> issued_{0};
  std::array<Shard, shard_count> shards_;
};

}  // namespace clash

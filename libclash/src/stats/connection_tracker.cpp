#include "stats/connection_tracker.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>

namespace clash {

std::shared_ptr<TrackedConnection> make_tracked(ConnectionMetadata metadata, std::string inbound_type,
                                                std::vector<std::string> chains, std::string rule,
                                                std::string rule_payload, std::function<void()> close) {
  auto tracked = std::make_shared<TrackedConnection>();
  tracked->metadata = std::move(metadata);
  tracked->inbound_type = std::move(inbound_type);
  tracked->chains = std::move(chains);
  tracked->rule = std::move(rule);
  tracked->rule_payload = std::move(rule_payload);
  tracked->start = std::chrono::system_clock::now();
  tracked->close = std::move(close);
  return tracked;
}

namespace {

// One line for the whole connection, so nothing per connection is logged
// while it runs.
std::string summary(const TrackedConnection& c, std::chrono::system_clock::time_point now) {
  const auto& m = c.metadata;
  std::string line = m.network == Network::tcp ? "[TCP] " : "[UDP] ";
  line += (m.host.empty() && m.dst_ip ? m.dst_ip->to_string() : m.host) + ":" + std::to_string(m.dst_port);
  if (!c.rule.empty()) line += " match " + c.rule + (c.rule_payload.empty() ? "" : "(" + c.rule_payload + ")");
  for (std::size_t i = 0; i < c.chains.size(); ++i) line += (i == 0 ? " using " : i == 1 ? " via " : ", ") + c.chains[i];
  const auto ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now - c.start).count());
  char tail[96];
  std::snprintf(tail, sizeof tail, ": up %llu B, down %llu B, %lld.%03lld s",
                static_cast<unsigned long long>(c.upload.load()), static_cast<unsigned long long>(c.download.load()),
                static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return line + tail;
}

}  // namespace

namespace {

// splitmix64's finaliser: a bijection on 64 bits.
std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::uint64_t random_key() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

}  // namespace

ConnectionTracker::ConnectionTracker(TrafficMeter& meter, Logger& logger)
    : meter_(meter), logger_(logger), id_key_{random_key(), random_key()} {}

std::string ConnectionTracker::next_id() {
  const auto n = issued_.fetch_add(1, std::memory_order_relaxed);
  // All 64 bits of a go into the id, so two counts never give the same one.
  const auto a = mix(n + id_key_[0]);
  const auto b = mix(n ^ id_key_[1]);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>((a >> 4) & 0x0fff),
                static_cast<unsigned>(0x8000 | ((a & 0xf) << 10) | ((b >> 54) & 0x3ff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

ConnectionTracker::Shard& ConnectionTracker::shard_of(const std::string& id) {
  return shards_[std::hash<std::string>{}(id) % shard_count];
}

void ConnectionTracker::add(const std::shared_ptr<TrackedConnection>& connection) {
  connection->id = next_id();
  Shard& shard = shard_of(connection->id);
  std::lock_guard lock(shard.mutex);
  shard.connections.emplace(connection->id, connection);
}

void ConnectionTracker::remove(const std::string& id) {
  std::shared_ptr<TrackedConnection> ended;
  {
    Shard& shard = shard_of(id);
    std::lock_guard lock(shard.mutex);
    auto it = shard.connections.find(id);
    if (it == shard.connections.end()) return;
    ended = std::move(it->second);
    shard.connections.erase(it);
  }
  if (logger_.enabled(LogLevel::info)) logger_.write(LogLevel::info, summary(*ended, std::chrono::system_clock::now()));
}

bool ConnectionTracker::close(const std::string& id) {
  std::function<void()> close;
  {
    Shard& shard = shard_of(id);
    std::lock_guard lock(shard.mutex);
    auto it = shard.connections.find(id);
    if (it == shard.connections.end()) return false;
    close = it->second->close;
  }
  if (close) close();
  return true;
}

std::vector<std::function<void()>> ConnectionTracker::closes_of(
    const std::function<bool(const TrackedConnection&)>& keep) const {
  std::vector<std::function<void()>> closes;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [id, c] : shard.connections)
      if (c->close && keep(*c)) closes.push_back(c->close);
  }
  return closes;
}

void ConnectionTracker::close_all() {
  for (auto& c : closes_of([](const TrackedConnection&) { return true; })) c();
}

void ConnectionTracker::close_inbound(std::string_view type) {
  for (auto& c : closes_of([type](const TrackedConnection& t) { return t.inbound_type == type; })) c();
}

std::size_t ConnectionTracker::size() const {
  std::size_t n = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    n += shard.connections.size();
  }
  return n;
}

std::vector<std::shared_ptr<const TrackedConnection>> ConnectionTracker::list() const {
  std::vector<std::shared_ptr<const TrackedConnection>> out;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (const auto& [id, c] : shard.connections) out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x->id < y->id; });
  return out;
}

}  // namespace clash

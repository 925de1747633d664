#include "stats/connection_tracker.hpp"

#include <cstdio>
#include <ctime>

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

std::string ConnectionTracker::next_id() {
  const auto a = random_();
  const auto b = random_();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0x0fff),
                static_cast<unsigned>(((b >> 48) & 0x3fff) | 0x8000),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

void ConnectionTracker::add(const std::shared_ptr<TrackedConnection>& connection) {
  std::lock_guard lock(mutex_);
  connection->id = next_id();
  connections_[connection->id] = connection;
}

void ConnectionTracker::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

bool ConnectionTracker::close(const std::string& id) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return false;
    close = it->second->close;
  }
  if (close) close();
  return true;
}

void ConnectionTracker::close_all() {
  std::vector<std::function<void()>> closes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_)
      if (c->close) closes.push_back(c->close);
  }
  for (auto& c : closes) c();
}

std::size_t ConnectionTracker::size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::shared_ptr<const TrackedConnection>> ConnectionTracker::list() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<const TrackedConnection>> out;
  out.reserve(connections_.size());
  for (const auto& [id, c] : connections_) out.push_back(c);
  return out;
}

}  // namespace clash

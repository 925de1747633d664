#include "stats/connection_tracker.hpp"

#include <algorithm>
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
  std::shared_ptr<TrackedConnection> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    ended = std::move(it->second);
    connections_.erase(it);
  }
  if (logger_.enabled(LogLevel::info)) logger_.write(LogLevel::info, summary(*ended, std::chrono::system_clock::now()));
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

void ConnectionTracker::close_inbound(std::string_view type) {
  std::vector<std::function<void()>> closes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, c] : connections_)
      if (c->close && c->inbound_type == type) closes.push_back(c->close);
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

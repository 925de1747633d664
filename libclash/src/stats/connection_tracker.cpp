#include "stats/connection_tracker.hpp"

#include <cstdio>
#include <ctime>

namespace clash {

namespace {

std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::system_clock::to_time_t(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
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

nlohmann::ordered_json ConnectionTracker::to_json() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, c] : connections_) {
      const auto& m = c->metadata;
      nlohmann::ordered_json meta;
      meta["network"] = m.network == Network::tcp ? "tcp" : "udp";
      meta["type"] = c->inbound_type;
      meta["sourceIP"] = m.src_ip.is_unspecified() ? "" : m.src_ip.to_string();
      meta["destinationIP"] = m.dst_ip ? m.dst_ip->to_string() : "";
      meta["sourcePort"] = std::to_string(m.src_port);
      meta["destinationPort"] = std::to_string(m.dst_port);
      meta["host"] = m.host;
      meta["dnsMode"] = "normal";
      meta["processPath"] = m.process_path;
      nlohmann::ordered_json entry;
      entry["id"] = c->id;
      entry["metadata"] = std::move(meta);
      entry["upload"] = c->upload.load();
      entry["download"] = c->download.load();
      entry["start"] = iso_time(c->start);
      entry["chains"] = c->chains;
      entry["rule"] = c->rule;
      entry["rulePayload"] = c->rule_payload;
      list.push_back(std::move(entry));
    }
  }
  nlohmann::ordered_json out;
  out["downloadTotal"] = meter_.down_total();
  out["uploadTotal"] = meter_.up_total();
  out["connections"] = std::move(list);
  return out;
}

}  // namespace clash

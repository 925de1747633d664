#include "dns/dns_cache.hpp"

namespace clash {

DnsCache::DnsCache(std::size_t capacity, Clock clock) : capacity_(capacity), clock_(std::move(clock)) {}

std::optional<std::vector<boost::asio::ip::address>> DnsCache::find(const std::string& name, std::uint16_t type) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({name, type});
  if (it == entries_.end()) return std::nullopt;
  if (it->second.expires <= clock_()) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.addresses;
}

void DnsCache::insert(const std::string& name, std::uint16_t type, std::vector<boost::asio::ip::address> addresses,
                      std::uint32_t ttl_s) {
  if (ttl_s == 0 || capacity_ == 0) return;
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (entries_.size() >= capacity_) {
    for (auto it = entries_.begin(); it != entries_.end();) it = it->second.expires <= now ? entries_.erase(it) : std::next(it);
    // Still full: drop the entry closest to expiry.
    if (entries_.size() >= capacity_) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.expires < oldest->second.expires) oldest = it;
      entries_.erase(oldest);
    }
  }
  entries_[{name, type}] = Entry{std::move(addresses), now + std::chrono::seconds(ttl_s)};
}

std::size_t DnsCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace clash

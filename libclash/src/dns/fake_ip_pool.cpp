#include "dns/fake_ip_pool.hpp"

#include "proto/tun_request.hpp"

#include <algorithm>
#include <stdexcept>

namespace clash {

namespace {

std::pair<std::uint32_t, std::uint32_t> bounds(const std::string& text) {
  const auto prefix = TunPrefix::parse(text);
  if (!prefix || prefix->v6) throw std::invalid_argument("not an IPv4 network: " + text);
  const auto network = prefix->network().address;
  const std::uint32_t first = static_cast<std::uint32_t>(network[0]) << 24 | network[1] << 16 | network[2] << 8 | network[3];
  const std::uint32_t size_minus_one = prefix->length == 0 ? 0xffffffffu : (1u << (32 - prefix->length)) - 1;
  return {first, first + size_minus_one};
}

std::uint32_t number(const FakeIpPool::Address4& a) {
  return static_cast<std::uint32_t>(a[0]) << 24 | a[1] << 16 | a[2] << 8 | a[3];
}

FakeIpPool::Address4 bytes(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

}  // namespace

FakeIpPool::FakeIpPool(const std::string& range, std::vector<std::string> reserved, std::size_t capacity)
    : range_text_(range), capacity_(std::max<std::size_t>(capacity, 1)) {
  std::tie(first_, last_) = bounds(range);
  for (const auto& r : reserved) reserved_.push_back(bounds(r));
  next_ = first_;
}

bool FakeIpPool::usable(std::uint32_t address) const {
  if (address <= first_ || address >= last_) return false;
  return std::none_of(reserved_.begin(), reserved_.end(),
                      [&](const auto& r) { return address >= r.first && address <= r.second; });
}

bool FakeIpPool::contains(const Address4& address) const {
  const auto n = number(address);
  return n >= first_ && n <= last_;
}

FakeIpPool::Address4 FakeIpPool::address_for(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (auto it = by_name_.find(name); it != by_name_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return bytes(it->second->address);
  }
  std::optional<std::uint32_t> chosen;
  if (by_address_.size() < capacity_) {
    // A fresh address, walking the pool once round.
    for (std::uint64_t tried = 0; tried <= static_cast<std::uint64_t>(last_ - first_) && !chosen; ++tried) {
      const auto candidate = next_;
      next_ = next_ >= last_ ? first_ : next_ + 1;
      if (usable(candidate) && !by_address_.count(candidate)) chosen = candidate;
    }
  }
  if (!chosen && lru_.empty()) return {0, 0, 0, 0};  // a pool without one usable address
  if (!chosen) {
    // Full: the least recently used name gives up its address.
    const auto& oldest = lru_.back();
    chosen = oldest.address;
    by_name_.erase(oldest.name);
    by_address_.erase(oldest.address);
    lru_.pop_back();
  }
  lru_.push_front(Entry{name, *chosen});
  by_name_[name] = lru_.begin();
  by_address_[*chosen] = lru_.begin();
  return bytes(*chosen);
}

std::optional<std::string> FakeIpPool::name_for(const Address4& address) {
  std::lock_guard lock(mutex_);
  const auto it = by_address_.find(number(address));
  if (it == by_address_.end()) return std::nullopt;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->name;
}

std::size_t FakeIpPool::size() const {
  std::lock_guard lock(mutex_);
  return lru_.size();
}

void FakeIpPool::clear() {
  std::lock_guard lock(mutex_);
  by_name_.clear();
  by_address_.clear();
  lru_.clear();
}

}  // namespace clash

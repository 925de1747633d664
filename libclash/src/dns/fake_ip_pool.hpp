#pragma once

// Fake-IP mapping: each name asked for gets an address from the pool and the
// address leads back to the name, so connections to it can be routed by
// domain rules and handed to nodes by name. Bounded: past capacity (or when
// the pool runs out) the least recently used name gives up its address.
// Thread-safe.

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace clash {

class FakeIpPool {
 public:
  using Address4 = std::array<std::uint8_t, 4>;
  static constexpr std::size_t default_capacity = 65536;

  // range: e.g. 198.18.0.0/16. Addresses inside any of reserved (the TUN
  // device's own network), the network and the broadcast address are never given.
  FakeIpPool(const std::string& range, std::vector<std::string> reserved = {},
             std::size_t capacity = default_capacity);

  const std::string& range() const { return range_text_; }
  bool contains(const Address4& address) const;
  // The name's address, given now if it had none; marks the name as used.
  Address4 address_for(const std::string& name);
  // The name an address was given to; marks it as used.
  std::optional<std::string> name_for(const Address4& address);
  std::size_t size() const;
  // Forgets every name. Addresses go on from where they were, so an address a
  // program still has cached is not at once given to another name.
  void clear();

 private:
  struct Entry {
    std::string name;
    std::uint32_t address;
  };
  bool usable(std::uint32_t address) const;

  std::string range_text_;
  std::uint32_t first_ = 0, last_ = 0;  // the range, host order
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reserved_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_name_;
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> by_address_;
  std::uint32_t next_ = 0;
};

}  // namespace clash

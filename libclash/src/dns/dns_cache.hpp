#pragma once

// Answers by name and record type until their TTL runs out, bounded so a
// client resolving endless names cannot grow it without limit.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clash {

class DnsCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit DnsCache(std::size_t capacity = 4096, Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::optional<std::vector<boost::asio::ip::address>> find(const std::string& name, std::uint16_t type);
  // A TTL of 0 is not kept.
  void insert(const std::string& name, std::uint16_t type, std::vector<boost::asio::ip::address> addresses,
              std::uint32_t ttl_s);
  std::size_t size();

 private:
  struct Entry {
    std::vector<boost::asio::ip::address> addresses;
    std::chrono::steady_clock::time_point expires;
  };
  std::size_t capacity_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::uint16_t>, Entry> entries_;
};

}  // namespace clash

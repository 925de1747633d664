#pragma once

// Answers the DNS queries that the TUN inbound takes from applications
// (dns-hijack). With fake-IP, A queries get an address of the pool, except
// for names on the filter, which get real answers like every query in
// redir-host mode. AAAA queries in fake-IP mode get no address, so
// applications use the fake IPv4 one; other record types get an empty answer.

#include "dns/fake_ip_pool.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace clash {

// "+.example.com" (the name and below it), "*.lan" (one label in place of
// the star), or a whole name; case does not matter.
bool fake_ip_filter_matches(const std::vector<std::string>& filter, std::string_view name);

class DnsHijackResponder {
 public:
  using Resolve = std::function<boost::asio::awaitable<std::vector<boost::asio::ip::address>>(std::string)>;
  // pool: null for real answers only (redir-host).
  DnsHijackResponder(std::shared_ptr<FakeIpPool> pool, std::vector<std::string> filter, Resolve resolve);

  void set_filter(std::vector<std::string> filter);
  // The response to a query; empty for what is not one.
  boost::asio::awaitable<std::vector<std::uint8_t>> answer(std::vector<std::uint8_t> query);

  static constexpr std::uint32_t fake_ttl = 1;  // fake answers are never worth caching elsewhere

 private:
  std::shared_ptr<FakeIpPool> pool_;
  std::mutex mutex_;
  std::vector<std::string> filter_;
  Resolve resolve_;
};

}  // namespace clash

#pragma once

// The engine's name resolution: the profile's hosts first, then the cache,
// then the profile's nameservers (plain UDP with TCP on truncation, TCP, or
// DNS over HTTPS), the fallback servers when those all fail, and the
// system resolver when the dns section is off. DoH server names resolve
// through the default nameservers. No fake-IP: there is no TUN here.

#include "config/profile.hpp"
#include "dns/dns_cache.hpp"
#include "dns/dns_server_address.hpp"
#include "transport/name_resolver.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace clash {

namespace asio = boost::asio;

class DnsResolver : public NameResolver {
 public:
  DnsResolver(const DnsConfig& config, std::map<std::string, std::string> hosts,
              std::shared_ptr<asio::ssl::context> tls);

  // Empty when the name does not resolve. IP literals come back as they are.
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string host) override;

  // Entries of the nameserver lists that were left out, for the log.
  const std::vector<std::string>& ignored_servers() const { return ignored_; }
  std::chrono::milliseconds query_timeout{2000};
  // Queries to the profile's servers stay on this device (see bind_interface.hpp); empty: routing
  // decides. Safe to change while queries run: each reads it once.
  void set_interface(std::string name);
  std::string interface() const;

 private:
  struct Answer {
    bool ok = false;  // a server answered (maybe with no addresses)
    std::vector<asio::ip::address> addresses;
    std::uint32_t ttl = 0;
  };
  asio::awaitable<Answer> ask_list(const std::vector<DnsServerAddress>& servers, const std::string& name,
                                   std::uint16_t type);
  asio::awaitable<Answer> ask(const DnsServerAddress& server, const std::string& name, std::uint16_t type);
  asio::awaitable<std::vector<std::uint8_t>> exchange(const DnsServerAddress& server,
                                                      const std::vector<std::uint8_t>& query, bool over_tcp);
  asio::awaitable<std::vector<std::uint8_t>> exchange_https(const DnsServerAddress& server,
                                                            const std::vector<std::uint8_t>& query);
  asio::awaitable<std::vector<asio::ip::address>> system_resolve(const std::string& host);

  mutable std::mutex interface_mutex_;
  std::string interface_name_;
  bool enabled_;
  bool ipv6_;
  std::vector<DnsServerAddress> nameservers_, defaults_, fallbacks_;
  std::vector<std::string> ignored_;
  std::map<std::string, std::string> hosts_;
  std::shared_ptr<asio::ssl::context> tls_;
  DnsCache cache_;
};

}  // namespace clash

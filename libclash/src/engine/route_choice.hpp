#pragma once

// The rule loop every connection goes through, TCP and UDP alike.

#include "config/profile.hpp"
#include "dns/dns_resolver.hpp"
#include "engine/proxy_table.hpp"
#include "outbound/proxy.hpp"
#include "route/router.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace clash {

struct RouteChoice {
  std::shared_ptr<Proxy> proxy;  // null when the target is not a proxy of the table
  std::string rule;              // as /connections shows it; empty in global and direct mode
  std::string rule_payload;
};

// In rule mode the first rule that matches. An IP rule on a host name
// resolves it once (5 s at most; without an address the rule is passed
// over); a process rule has find_process fill in the program first.
asio::awaitable<RouteChoice> choose_route(ConnectionMetadata& metadata, const ProxyTable& table, Mode mode,
                                          DnsResolver& dns,
                                          const std::function<void(ConnectionMetadata&)>& find_process);

// "host:port", or the address when there is no host.
std::string target_text(const ConnectionMetadata& metadata);

}  // namespace clash

#pragma once

// Latency of a node: an HTTP(S) GET of a test URL through it, timed from the
// start of the dial until the response status line arrives.

#include "group/checked_group.hpp"
#include "group/probe_slots.hpp"
#include "outbound/proxy.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

struct TestUrl {
  bool https = false;
  std::string host;
  std::uint16_t port = 0;
  std::string target = "/";  // path and query
};

// http:// and https:// URLs only; nothing for anything else.
std::optional<TestUrl> parse_test_url(std::string_view url);

// Milliseconds, or -1 on failure or when the time-out passes first. Records
// the result in the proxy's history. DIRECT resolves the test host through
// dns, as connections do (null: the system resolver).
asio::awaitable<int> measure_delay(asio::any_io_executor executor, Proxy& proxy, std::string url,
                                   std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                   std::shared_ptr<DnsResolver> dns = nullptr);

// Tests every member, as many at once as slots has free (the time-out runs
// from a probe's start, not from its wait), then lets the group choose.
asio::awaitable<void> check_group(asio::any_io_executor executor, CheckedGroup& group, std::shared_ptr<ProbeSlots> slots,
                                  std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns = nullptr);

}  // namespace clash

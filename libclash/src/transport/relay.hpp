#pragma once

// Copies both directions at once until both ends have finished sending.
// A finished direction half-closes its destination; an error in either ends
// both. Every chunk pushes the idle deadline forward.

#include "stats/connection_tracker.hpp"
#include "transport/proxy_stream.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace clash {

struct RelayCounters {
  TrafficMeter& meter;
  TrackedConnection& connection;
};

asio::awaitable<void> relay(ProxyStream& client, ProxyStream& upstream, RelayCounters counters,
                            std::chrono::steady_clock::time_point& deadline, std::chrono::seconds idle_timeout);

// Moves exactly length bytes from one socket to the other with splice(2).
asio::awaitable<error_code> splice_exactly(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, std::uint64_t length,
                                           std::atomic<std::uint64_t>& counted, TrafficMeter& meter,
                                           std::chrono::steady_clock::time_point& deadline,
                                           std::chrono::seconds idle_timeout);

// Returns once the deadline has passed; a deadline moved forward meanwhile
// keeps it waiting.
asio::awaitable<void> watchdog(std::chrono::steady_clock::time_point& deadline);

}  // namespace clash

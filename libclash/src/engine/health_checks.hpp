#pragma once

// The health checks of a table's url-test, fallback and load-balance groups,
// each on its own interval, all through one set of probe slots.

#include "dns/dns_resolver.hpp"
#include "runtime/io_pool.hpp"
#include "engine/proxy_table.hpp"
#include "runtime/session_set.hpp"
#include "group/checked_group.hpp"
#include "group/probe_slots.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace clash {

class HealthChecks {
 public:
  HealthChecks(IoPool& pool, SessionSet& sessions, std::shared_ptr<asio::ssl::context> tls);

  // Ends the checks running and starts the table's.
  void start(const std::shared_ptr<ProxyTable>& table, std::shared_ptr<DnsResolver> dns);
  // Measures one group now; the caller keeps it alive.
  asio::awaitable<void> check_now(CheckedGroup& group, std::shared_ptr<DnsResolver> dns);
  // Ends every check.
  void stop();
  // Drops the probe slots; before the context they wait on goes.
  void release();

 private:
  IoPool& pool_;
  SessionSet& sessions_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<ProbeSlots> slots_;  // shared by every check
  std::mutex mutex_;
  std::vector<std::function<void()>> closes_;
};

}  // namespace clash

#pragma once

// The controller's questions about proxies, groups and providers, and its
// actions on them: selecting a member, measuring delays.

#include "controller/engine_control.hpp"
#include "engine/health_checks.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "engine/profile_state.hpp"
#include "runtime/session_set.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clash {

class ProxyQueries {
 public:
  // Members of a group are measured at most this many at once.
  static constexpr std::size_t group_delay_concurrency = 8;

  ProxyQueries(ProfileState& profile, HealthChecks& health, IoPool& pool, SessionSet& sessions, Logger& logger,
               std::shared_ptr<asio::ssl::context> tls);

  std::vector<ProxyView> proxies() const;
  std::optional<ProxyView> proxy(const std::string& name) const;
  std::vector<ProxyProviderView> proxy_providers() const;
  std::vector<RuleConfig> rules() const;
  SelectResult select(const std::string& group, const std::string& member);
  void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                  std::function<void(int)> done);
  asio::awaitable<std::optional<GroupDelays>> test_group_delay(const std::string& name, std::string url,
                                                               std::chrono::milliseconds timeout);
  asio::awaitable<bool> check_proxy_provider(std::string name);

 private:
  ProfileState& profile_;
  HealthChecks& health_;
  IoPool& pool_;
  SessionSet& sessions_;
  Logger& logger_;
  std::shared_ptr<asio::ssl::context> tls_;
};

}  // namespace clash

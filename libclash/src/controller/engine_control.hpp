#pragma once

// What the controller and the C interface may ask of a running engine: its
// settings, proxies, rules and providers as plain records, and the few
// actions on them. Every member is safe from any thread.

#include "config/profile.hpp"
#include "outbound/proxy.hpp"
#include "stats/connection_tracker.hpp"
#include "stats/traffic_meter.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clash {

// A proxy, group or left-out node as the loaded profile has it now.
struct ProxyView {
  std::string name;
  std::string type;  // "Direct", "Selector", ...; "Unsupported" for a left-out node
  std::vector<DelayRecord> history;
  bool group = false;
  std::string now;               // groups: the member in use
  std::vector<std::string> all;  // groups: every member, in order
  std::optional<UnsupportedProxy> unsupported;  // a left-out node: why
};

struct ProxyProviderView {
  std::string name;
  std::string type;  // "http" or "file"
  std::vector<ProxyView> proxies;  // its nodes, left-out ones included
  std::optional<std::chrono::system_clock::time_point> updated;  // its copy's time; none without one
};

struct RuleProviderView {
  std::string name;
  std::string type;      // "http" or "file"
  std::string behavior;  // "domain", "ipcidr", "classical"
  std::size_t rule_count = 0;
  std::optional<std::chrono::system_clock::time_point> updated;  // none when it could not be read
};

enum class SelectResult { ok, no_such_group, not_selectable, no_such_member };

// (member, delay in ms; 0 when it failed), in the group's order.
using GroupDelays = std::vector<std::pair<std::string, int>>;

class EngineControl {
 public:
  using SelectResult = clash::SelectResult;

  virtual ~EngineControl() = default;

  // The general settings in force, as GET /configs shows them.
  virtual nlohmann::ordered_json configs() const = 0;
  // Applies all members at once; the error text when one could not be put in force.
  virtual std::string patch_configs(const nlohmann::json& patch) = 0;
  // Replaces the running profile; on error the old one stays.
  virtual std::string reload(const Profile& profile) = 0;

  // DIRECT, REJECT, the profile's proxies, its groups, GLOBAL; then the left-out nodes.
  virtual std::vector<ProxyView> proxies() const = 0;
  virtual std::optional<ProxyView> proxy(const std::string& name) const = 0;
  virtual SelectResult select(const std::string& group, const std::string& member) = 0;
  // done gets the delay in ms or -1, exactly once, on an engine thread.
  virtual void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                          std::function<void(int)> done) = 0;
  // Every member measured; url-test and fallback groups then choose again.
  // Nothing when name is not a group.
  virtual boost::asio::awaitable<std::optional<GroupDelays>> test_group_delay(const std::string& name,
                                                                              std::string url,
                                                                              std::chrono::milliseconds timeout) = 0;

  virtual std::vector<ProxyProviderView> proxy_providers() const = 0;
  // Reads the provider's file again. Nothing when there is no such provider;
  // otherwise the error text, empty on success.
  virtual std::optional<std::string> refresh_proxy_provider(const std::string& name) = 0;
  // Measures the provider's nodes now; false when there is no such provider.
  virtual boost::asio::awaitable<bool> check_proxy_provider(std::string name) = 0;

  virtual std::vector<RuleConfig> rules() const = 0;
  virtual std::vector<RuleProviderView> rule_providers() const = 0;
  // As refresh_proxy_provider, for a rule provider.
  virtual std::optional<std::string> refresh_rule_provider(const std::string& name) = 0;

  virtual ConnectionTracker& connections() = 0;
  virtual TrafficRate traffic() const = 0;
  // Empties the fake-IP mapping; nothing without fake-IP.
  virtual void flush_fake_ips() = 0;
  // The engine's own name resolution (hosts, cache, nameservers).
  virtual boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string host) = 0;

  // The controller's secret; empty: none.
  virtual std::string secret() const = 0;
  virtual const std::filesystem::path& home_dir() const = 0;
  // The profile's external-ui folder as written there; empty when none.
  virtual std::string external_ui() const = 0;

  virtual void log(LogLevel level, const std::string& line) = 0;
  // Gets every line the engine logs until the returned handle is dropped; the
  // sink runs on the writing thread and must not log.
  using LogSink = std::function<void(LogLevel, std::string_view)>;
  virtual std::shared_ptr<void> subscribe_logs(LogSink sink) = 0;

  // The controller's context, and its coroutines, which the engine ends when it stops.
  virtual boost::asio::io_context& io() = 0;
  // close ends the task from any thread.
  virtual std::function<void()> spawn(boost::asio::any_io_executor executor, boost::asio::awaitable<void> task) = 0;
};

}  // namespace clash

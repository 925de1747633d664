#pragma once

#include "dns/dns_resolver.hpp"

// One running engine: the io_context and its threads, the listeners, the
// proxies, groups and router of the loaded profile, traffic and connections,
// and the controller. Every public operation is safe from any thread.
// Destruction stops it: cancels every coroutine, joins every thread.

#include "config/profile.hpp"
#include "engine/io_pool.hpp"
#include "engine/logger.hpp"
#include "engine/proxy_table.hpp"
#include "engine/session_set.hpp"
#include "group/probe_slots.hpp"
#include "inbound/inbound_handler.hpp"
#include "inbound/listener.hpp"
#include "process/socket_owner_finder.hpp"
#include "provider/proxy_provider_loader.hpp"
#include "stats/connection_tracker.hpp"
#include "stats/traffic_meter.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clash {

class ControllerServer;
class TunMode;

struct ControllerLimits {
  std::size_t max_connections = 64;                   // more are closed at once
  std::chrono::steady_clock::duration idle = std::chrono::seconds(15);  // waiting for the next request
  std::size_t max_streams = 16;                       // /traffic, /logs, ... clients at once; more get 503
  std::size_t stream_queue = 64;                      // messages waiting for one stream client; more drop it
  std::chrono::steady_clock::duration stream_interval = std::chrono::seconds(1);  // /traffic, /memory, /connections
};

struct EngineOptions {
  std::filesystem::path home_dir;      // logs/core.log, Country.mmdb and GeoSite.dat live here; empty: no log file
  std::uint16_t controller_port = 0;   // 0: no controller
  std::string controller_secret;       // when set, wins over the profile's secret
  ControllerLimits controller_limits;
  std::size_t threads = 0;             // connection threads; 0: IoPool::default_workers()
  InboundTimeouts timeouts;
};

// The rule type as dashboards show it in /rules and /connections ("DomainSuffix").
std::string_view dashboard_rule_name(RuleType type);

class Engine final : public InboundHandler {
 public:
  // Nothing, with error set, when a listening port or the controller port
  // cannot be bound or the profile cannot be built.
  static std::unique_ptr<Engine> start(EngineOptions options, const Profile& profile, std::string& error);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The general settings in force.
  nlohmann::ordered_json configs() const;
  // Applies all members at once; the error text when one could not be put in force.
  std::string patch_configs(const nlohmann::json& patch);
  // Replaces the running profile; on error the old one stays.
  std::string reload(const Profile& profile);

  nlohmann::ordered_json proxies_json() const;
  std::optional<nlohmann::ordered_json> proxy_json(const std::string& name) const;
  // The proxy providers and their nodes, as dashboards read them:
  // {"providers": {name: {"name", "type": "Proxy", "vehicleType", "proxies": [...], "updatedAt"}}}.
  nlohmann::ordered_json providers_json() const;
  // One provider's entry of providers_json(); nothing when there is no such provider.
  std::optional<nlohmann::ordered_json> provider_json(const std::string& name) const;
  // Reads the provider's file again and rebuilds the groups that use it,
  // keeping select choices. Nothing when there is no such provider; otherwise
  // the error text (its last nodes stay), empty on success.
  std::optional<std::string> refresh_proxy_provider(const std::string& name);
  // Measures the provider's nodes now with its health check, through the
  // probe slots; done at once when it has none. False when there is no such provider.
  asio::awaitable<bool> check_proxy_provider(std::string name);
  // Empties the fake-IP mapping; nothing without fake-IP.
  void flush_fake_ips();
  enum class SelectResult { ok, no_such_group, not_selectable, no_such_member };
  SelectResult select(const std::string& group, const std::string& member);
  nlohmann::ordered_json rules_json() const;
  // {"proxies": [every group's entry]}; one group's entry, nothing for a non-group.
  nlohmann::ordered_json groups_json() const;
  std::optional<nlohmann::ordered_json> group_json(const std::string& name) const;
  // Every member's delay (ms, 0 when it failed), measured at most
  // group_delay_concurrency at once; url-test and fallback groups then choose
  // again. Nothing when name is not a group.
  static constexpr std::size_t group_delay_concurrency = 8;
  asio::awaitable<std::optional<std::vector<std::pair<std::string, int>>>> test_group_delay(
      const std::string& name, std::string url, std::chrono::milliseconds timeout);

  // {"providers": {name: {...}}} of the profile's rule providers.
  nlohmann::ordered_json rule_providers_json() const;
  // Reads the provider's file again and puts its rules in force. Nothing when
  // there is no such provider; otherwise the error text, empty on success.
  std::optional<std::string> refresh_rule_provider(const std::string& name);

  // The engine's own name resolution (hosts, cache, nameservers).
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string host);
  // The profile's external-ui folder as written there; empty when none.
  std::string external_ui() const;

  // done gets the delay in ms or -1, exactly once, on an engine thread.
  void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                  std::function<void(int)> done);

  TrafficRate traffic() const { return meter_.rate(); }
  ConnectionTracker& connections() { return tracker_; }
  std::string secret() const;
  std::uint16_t controller_port() const;
  const std::filesystem::path& home_dir() const { return options_.home_dir; }
  Logger& logger() { return logger_; }
  // The control context: the controller, health checks, timers.
  asio::io_context& io() { return pool_->control(); }
  IoPool& pool() { return *pool_; }
  SessionSet& sessions() { return sessions_; }
  std::size_t thread_count() const { return pool_->thread_count(); }

  // InboundHandler
  bool needs_auth() const override;
  bool authenticate(std::string_view username, std::string_view password) const override;
  asio::awaitable<OpenedConnection> open(ConnectionMetadata metadata, std::string inbound_type,
                                         std::function<void()> close) override;
  asio::awaitable<UdpRoute> route_udp(ConnectionMetadata metadata) override;
  TrafficMeter& meter() override { return meter_; }
  ConnectionTracker& tracker() override { return tracker_; }
  asio::any_io_executor other_worker(const asio::any_io_executor& busy) override;
  InboundTimeouts timeouts() const override { return options_.timeouts; }
  void log_debug(std::string line) override { logger_.write(LogLevel::debug, line); }
  void log_warning(std::string line) override { logger_.write(LogLevel::warning, line); }

 private:
  struct Ports {
    std::uint16_t http = 0, socks = 0, mixed = 0;
  };
  struct Settings {
    Ports ports;
    std::uint16_t redir_port = 0, tproxy_port = 0;
    bool allow_lan = false;
    std::string bind_address = "*";
    bool ipv6 = false;
    std::vector<std::string> authentication;
    std::string secret;
  };

  explicit Engine(EngineOptions options, const Profile& profile);
  void stop();
  asio::ip::address listen_address(const Settings& settings) const;
  // Opens, moves or closes listeners to match; caller holds mutex_.
  std::string apply_listeners(const Settings& wanted);
  void start_health_checks(const std::shared_ptr<ProxyTable>& table);
  std::shared_ptr<ProxyTable> table() const;
  RuleSetPayloads rule_sets(const Profile& profile);
  // uses_site_lists: set when a rule, or a rule of a set, is GEOSITE.
  // sets_read: the rule providers' rules it read.
  std::shared_ptr<ProxyTable> build_table(const Profile& profile, std::string& error, bool* uses_site_lists = nullptr,
                                          RuleSetPayloads* sets_read = nullptr);
  // Fetches GeoSite.dat when GEOSITE rules want it: when it is missing, or
  // (refresh) when it is our copy; then the table is built again.
  void fetch_site_lists(const Profile& profile, bool refresh);
  asio::awaitable<void> site_lists_job(std::string url, bool refresh);
  void rebuild_table();
  // Fills the process fields of a connection from this machine.
  void find_process(ConnectionMetadata& metadata);
  // Records when each provider's rules were read; caller holds mutex_.
  void note_rule_sets(const RuleSetPayloads& payloads);
  // The profile with its proxy providers' nodes joined; logs what was left out.
  ProxyProviderLoadResult join_providers(const Profile& profile);
  std::shared_ptr<DnsResolver> make_dns(const Profile& profile);
  std::shared_ptr<DnsResolver> dns() const;
  // The device the engine's own sockets keep to in TUN mode; empty otherwise.
  std::string outbound_interface() const;
  asio::awaitable<std::shared_ptr<Proxy>> route(ConnectionMetadata& metadata, const ProxyTable& table,
                                               std::string& rule, std::string& payload);
  // The ports a connection must never come back to: listeners and controller.
  std::vector<std::uint16_t> own_ports() const;

  EngineOptions options_;
  Logger logger_;
  TrafficMeter meter_;
  ConnectionTracker tracker_{meter_};
  std::shared_ptr<asio::ssl::context> tls_;
  std::shared_ptr<const GeoIpDatabase> geoip_;
  std::atomic<Mode> mode_;
  std::atomic<FindProcessMode> find_process_mode_;
  SocketOwnerFinder process_finder_;

  std::mutex reload_mutex_;  // one reload or rule provider refresh at a time; taken before mutex_
  mutable std::mutex mutex_;
  Settings settings_;
  std::shared_ptr<ProxyTable> table_;
  std::shared_ptr<const Profile> profile_;  // the one table_ was built from
  std::shared_ptr<const Profile> given_profile_;  // profile_ before the providers' nodes were joined
  std::atomic<bool> fetching_site_lists_{false};
  std::vector<LoadedProxyProvider> providers_;  // replaced with the table
  std::shared_ptr<DnsResolver> dns_;  // replaced with the table
  struct RuleSetState {
    std::size_t count = 0;
    std::chrono::system_clock::time_point updated;
  };
  std::map<std::string, RuleSetState, std::less<>> rule_set_states_;
  std::unique_ptr<Listener> http_, socks_, mixed_;
  std::vector<std::function<void()>> health_checks_;
  std::shared_ptr<ProbeSlots> probe_slots_;  // shared by every health check
  std::unique_ptr<ControllerServer> controller_;
  std::unique_ptr<TunMode> tun_;  // set at start, before any thread reads it

  std::unique_ptr<IoPool> pool_;
  SessionSet sessions_;
};

}  // namespace clash

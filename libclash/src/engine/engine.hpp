#pragma once

#include "dns/dns_resolver.hpp"

// One running engine: the io_context and its threads, the listeners, the
// proxies, groups and router of the loaded profile, traffic and connections,
// and the controller. Every public operation is safe from any thread.
// Destruction stops it: cancels every coroutine, joins every thread.

#include "config/profile.hpp"
#include "controller/engine_control.hpp"
#include "engine/engine_start.hpp"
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

class TunMode;

class Engine final : public InboundHandler, public EngineControl {
 public:
  // Nothing, with error set, when a listening port or the controller port
  // cannot be bound or the profile cannot be built.
  static std::unique_ptr<Engine> start(EngineOptions options, const Profile& profile, std::string& error);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // EngineControl
  nlohmann::ordered_json configs() const override;
  std::string patch_configs(const nlohmann::json& patch) override;
  std::string reload(const Profile& profile) override;
  std::vector<ProxyView> proxies() const override;
  std::optional<ProxyView> proxy(const std::string& name) const override;
  SelectResult select(const std::string& group, const std::string& member) override;
  void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                  std::function<void(int)> done) override;
  // Members are measured at most this many at once.
  static constexpr std::size_t group_delay_concurrency = 8;
  asio::awaitable<std::optional<GroupDelays>> test_group_delay(const std::string& name, std::string url,
                                                               std::chrono::milliseconds timeout) override;
  std::vector<ProxyProviderView> proxy_providers() const override;
  // Rebuilds the groups that use the provider, keeping select choices; its last nodes stay on error.
  std::optional<std::string> refresh_proxy_provider(const std::string& name) override;
  // Through the probe slots; done at once when the provider has no health check.
  asio::awaitable<bool> check_proxy_provider(std::string name) override;
  std::vector<RuleConfig> rules() const override;
  std::vector<RuleProviderView> rule_providers() const override;
  std::optional<std::string> refresh_rule_provider(const std::string& name) override;
  ConnectionTracker& connections() override { return tracker_; }
  TrafficRate traffic() const override { return meter_.rate(); }
  void flush_fake_ips() override;
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string host) override;
  std::string secret() const override;
  const std::filesystem::path& home_dir() const override { return options_.home_dir; }
  std::string external_ui() const override;
  void log(LogLevel level, const std::string& line) override { logger_.write(level, line); }
  std::shared_ptr<void> subscribe_logs(LogSink sink) override { return logger_.subscribe(std::move(sink)); }
  // The control context: the controller, health checks, timers.
  asio::io_context& io() override { return pool_->control(); }
  std::function<void()> spawn(asio::any_io_executor executor, asio::awaitable<void> task) override;

  std::uint16_t controller_port() const;
  Logger& logger() { return logger_; }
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

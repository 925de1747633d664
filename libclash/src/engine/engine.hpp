#pragma once

// One running engine: owns and wires its parts (the io_context and its
// threads, the profile in force, the listeners, the connection dispatch, the
// health checks, TUN and the controller) and answers the control interface
// through them. Every public operation is safe from any thread. Destruction
// stops it: cancels every coroutine, joins every thread.

#include "config/profile.hpp"
#include "controller/controller_server.hpp"
#include "controller/engine_control.hpp"
#include "engine/connection_dispatch.hpp"
#include "engine/engine_start.hpp"
#include "engine/general_settings.hpp"
#include "engine/health_checks.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "engine/profile_state.hpp"
#include "engine/proxy_queries.hpp"
#include "runtime/session_set.hpp"
#include "stats/connection_tracker.hpp"
#include "stats/traffic_meter.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clash {

class TunMode;

class Engine final : public EngineControl {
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
  std::vector<ProxyView> proxies() const override { return queries_.proxies(); }
  std::optional<ProxyView> proxy(const std::string& name) const override { return queries_.proxy(name); }
  SelectResult select(const std::string& group, const std::string& member) override {
    return queries_.select(group, member);
  }
  void test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                  std::function<void(int)> done) override {
    queries_.test_delay(name, url, timeout, std::move(done));
  }
  asio::awaitable<std::optional<GroupDelays>> test_group_delay(const std::string& name, std::string url,
                                                               std::chrono::milliseconds timeout) override {
    return queries_.test_group_delay(name, std::move(url), timeout);
  }
  std::vector<ProxyProviderView> proxy_providers() const override { return queries_.proxy_providers(); }
  std::optional<std::string> refresh_proxy_provider(const std::string& name) override {
    return profile_.refresh_proxy_provider(name);
  }
  asio::awaitable<bool> check_proxy_provider(std::string name) override {
    return queries_.check_proxy_provider(std::move(name));
  }
  std::vector<RuleConfig> rules() const override { return queries_.rules(); }
  std::vector<RuleProviderView> rule_providers() const override { return profile_.rule_providers(); }
  std::optional<std::string> refresh_rule_provider(const std::string& name) override {
    return profile_.refresh_rule_provider(name);
  }
  ConnectionTracker& connections() override { return tracker_; }
  TrafficRate traffic() const override { return meter_.rate(); }
  void flush_fake_ips() override;
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string host) override;
  std::string secret() const override;
  const std::filesystem::path& home_dir() const override { return options_.home_dir; }
  std::string external_ui() const override { return profile_.external_ui(); }
  void log(LogLevel level, const std::string& line) override { logger_.write(level, line); }
  std::shared_ptr<void> subscribe_logs(LogSink sink) override { return logger_.subscribe(std::move(sink)); }
  // The control context: the controller, health checks, timers.
  asio::io_context& io() override { return pool_->control(); }
  std::function<void()> spawn(asio::any_io_executor executor, asio::awaitable<void> task) override;

  std::uint16_t controller_port() const { return options_.controller_port; }
  Logger& logger() { return logger_; }
  IoPool& pool() { return *pool_; }
  SessionSet& sessions() { return sessions_; }
  std::size_t thread_count() const { return pool_->thread_count(); }

 private:
  explicit Engine(EngineOptions options, const Profile& profile);
  void stop();
  // The device the engine's own sockets keep to in TUN mode; empty otherwise.
  std::string outbound_interface() const;

  EngineOptions options_;
  Logger logger_;
  TrafficMeter meter_;
  ConnectionTracker tracker_{meter_, logger_};
  std::shared_ptr<asio::ssl::context> tls_;
  std::unique_ptr<IoPool> pool_;  // reset by stop(), while the rest of the engine still exists
  SessionSet sessions_{logger_};
  HealthChecks health_;
  ProfileState profile_;
  ConnectionDispatch dispatch_;
  GeneralSettings settings_;
  ProxyQueries queries_;
  std::unique_ptr<ControllerServer> controller_;
  std::unique_ptr<TunMode> tun_;  // set at start, before any thread reads it
};

}  // namespace clash

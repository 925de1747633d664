#include "api/api_state.hpp"

#include "config/profile_parser.hpp"
#include "controller/dashboard_json.hpp"
#include "engine/engine_start.hpp"
#include "runtime/logger.hpp"

#include <cstdlib>
#include <mutex>

namespace clash {

ApiState& ApiState::instance() {
  static ApiState state;
  return state;
}

void ApiState::set_bridge(const ClashNativeBridge* bridge) {
  std::lock_guard lock(bridge_mutex_);
  if (bridge && bridge->version >= 1 && bridge->post) {
    bridge_ = *bridge;
  } else {
    bridge_.reset();
  }
}

void ApiState::post(std::int64_t port, const std::string& message) {
  std::lock_guard lock(bridge_mutex_);
  if (bridge_) bridge_->post(port, message.c_str(), bridge_->context);
}

void ApiState::set_home_dir(std::filesystem::path path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  std::lock_guard lock(mutex_);
  home_dir_ = std::move(path);
}

void ApiState::set_config(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  config_ = std::move(path);
}

void ApiState::set_controller_port(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  controller_port_ = port;
}

void ApiState::set_controller_secret(std::string secret) {
  std::lock_guard lock(mutex_);
  controller_secret_ = std::move(secret);
}

void ApiState::log_failure(const std::string& line) {
  Logger logger(home_dir_.empty() ? std::filesystem::path() : home_dir_ / "logs" / "core.log", LogLevel::error);
  logger.write(LogLevel::error, line);
}

std::string ApiState::start() {
  std::lock_guard lock(mutex_);
  engine_.reset();
  start_error_.clear();
  const auto fail = [this](std::string reason, const std::string& logged) {
    log_failure("start failed: " + logged);
    start_error_ = reason;
    return reason;
  };
  if (config_.empty()) return fail("no profile was set", "no profile was set");
  auto parsed = load_profile_file(config_);
  if (!parsed.profile) return fail(parsed.error, config_.string() + ": " + parsed.error);
  EngineOptions options;
  options.home_dir = home_dir_;
  options.controller_port = controller_port_;
  options.controller_secret = controller_secret_;
  std::string error;
  engine_ = start_engine(options, *parsed.profile, error);
  if (!engine_) return fail(error, error);
  // OpenSSL registers its clean-up at exit when the engine first uses it,
  // after this state was made, so it would run before this state's
  // destructor and pull the ciphers from under running engine threads.
  // A handler registered now runs before OpenSSL's.
  static std::once_flag stop_at_exit;
  std::call_once(stop_at_exit, [] { std::atexit([] { instance().stop_at_exit(); }); });
  for (const auto& w : parsed.warnings) engine_->log(LogLevel::warning, w);
  return {};
}

std::string ApiState::start_error() {
  std::lock_guard lock(mutex_);
  return start_error_;
}

void ApiState::stop() {
  std::lock_guard lock(mutex_);
  engine_.reset();
}

void ApiState::stop_at_exit() {
  // A call still running on another thread keeps its engine: exit must not
  // wait on it.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) engine_.reset();
}

std::string ApiState::configs() {
  std::lock_guard lock(mutex_);
  if (!engine_) return "{}";
  return engine_->configs().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ApiState::change_configs(std::string_view json_text) {
  auto patch = nlohmann::json::parse(json_text, nullptr, false);
  if (patch.is_discarded()) return "not JSON";
  std::lock_guard lock(mutex_);
  if (!engine_) return "the engine is not running";
  return engine_->patch_configs(patch);
}

std::string ApiState::proxies() {
  std::lock_guard lock(mutex_);
  if (!engine_) return R"({"proxies":{}})";
  return controller::proxies_json(*engine_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ApiState::traffic() {
  TrafficRate rate;
  {
    std::lock_guard lock(mutex_);
    if (engine_) rate = engine_->traffic();
  }
  return nlohmann::ordered_json{{"Up", rate.up}, {"Down", rate.down}}.dump();
}

bool ApiState::change_proxy(const std::string& group, const std::string& member) {
  std::lock_guard lock(mutex_);
  return engine_ && engine_->select(group, member) == SelectResult::ok;
}

void ApiState::test_delay(const std::string& name, const std::string& url, std::int64_t timeout_ms,
                          std::int64_t port) {
  auto done = [this, port](int delay) { post(port, nlohmann::json{{"delay", delay}}.dump()); };
  const auto timeout = std::chrono::milliseconds(std::clamp<std::int64_t>(timeout_ms, 1, 60000));
  {
    std::lock_guard lock(mutex_);
    if (engine_) {
      engine_->test_delay(name, url, timeout, std::move(done));
      return;
    }
  }
  done(-1);
}

}  // namespace clash

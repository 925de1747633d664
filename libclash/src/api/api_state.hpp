#pragma once

// The library's one process-wide slot behind the C entry points: the
// settings given so far, the bridge to the host and the running engine.

#include "controller/engine_control.hpp"

#include "clash.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace clash {

class ApiState {
 public:
  static ApiState& instance();

  void set_bridge(const ClashNativeBridge* bridge);
  void set_home_dir(std::filesystem::path path);
  void set_config(std::filesystem::path path);
  void set_controller_port(std::uint16_t port);
  void set_controller_secret(std::string secret);
  // Stops the running engine, then starts one; the reason when it cannot.
  std::string start();
  // The reason the last start gave; empty after a success.
  std::string start_error();
  void stop();
  // stop() at process exit, unless a call holds the engine at that moment.
  void stop_at_exit();

  std::string configs();
  std::string change_configs(std::string_view json_text);
  std::string proxies();
  std::string traffic();
  bool change_proxy(const std::string& group, const std::string& member);
  void test_delay(const std::string& name, const std::string& url, std::int64_t timeout_ms, std::int64_t port);

 private:
  ApiState() = default;
  void log_failure(const std::string& line);
  void post(std::int64_t port, const std::string& message);

  std::mutex mutex_;
  std::filesystem::path home_dir_;
  std::filesystem::path config_;
  std::uint16_t controller_port_ = 0;
  std::string controller_secret_;
  std::unique_ptr<EngineControl> engine_;
  std::string start_error_;

  std::mutex bridge_mutex_;
  std::optional<ClashNativeBridge> bridge_;
};

}  // namespace clash

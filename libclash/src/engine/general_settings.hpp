#pragma once

// The general settings in force (ports, LAN access, mode, log level,
// credentials) and the listeners that follow them. From the profile at start
// and reload; PATCH /configs changes some in between.

#include "config/profile.hpp"
#include "engine/settings_patch.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "runtime/session_set.hpp"
#include "inbound/inbound_handler.hpp"
#include "inbound/listener.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

class GeneralSettings {
 public:
  GeneralSettings(const Profile& profile, IoPool& pool, SessionSet& sessions, InboundHandler& handler, Logger& logger);

  // Opens the profile's listeners; the first error.
  std::string open();
  // Closes every listener; each waits until its port is closed.
  void close();
  // As GET /configs shows them.
  nlohmann::ordered_json configs() const;
  // Applies a PATCH /configs body's members at once; the error text when one
  // could not be put in force.
  std::string apply(const SettingsPatch& patch);
  // A busy port of the new profile is logged and left closed; the profile still loads.
  void reload(const Profile& profile);

  Mode mode() const { return mode_.load(); }
  FindProcessMode find_process_mode() const { return find_process_mode_.load(); }
  bool needs_auth() const;
  bool authenticate(std::string_view username, std::string_view password) const;
  // HTTP, SOCKS and mixed; 0 for a closed one.
  std::array<std::uint16_t, 3> inbound_ports() const;
  // The profile's controller secret.
  std::string secret() const;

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

  static asio::ip::address listen_address(const Settings& settings);
  // Opens, moves or closes listeners to match; caller holds mutex_.
  std::string apply_listeners(const Settings& wanted);

  IoPool& pool_;
  SessionSet& sessions_;
  InboundHandler& handler_;
  Logger& logger_;
  std::atomic<Mode> mode_;
  std::atomic<FindProcessMode> find_process_mode_;
  mutable std::mutex mutex_;
  Settings settings_;
  std::unique_ptr<Listener> http_, socks_, mixed_;
};

}  // namespace clash

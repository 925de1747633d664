#include "engine/general_settings.hpp"

#include "config/setting_values.hpp"
#include "engine/settings_patch.hpp"

#include <algorithm>

namespace clash {

GeneralSettings::GeneralSettings(const Profile& profile, IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                                 Logger& logger)
    : pool_(pool),
      sessions_(sessions),
      handler_(handler),
      logger_(logger),
      mode_(profile.mode),
      find_process_mode_(profile.find_process_mode) {
  settings_.ports = {profile.port, profile.socks_port, profile.mixed_port};
  settings_.redir_port = profile.redir_port;
  settings_.tproxy_port = profile.tproxy_port;
  settings_.allow_lan = profile.allow_lan;
  settings_.bind_address = profile.bind_address;
  settings_.ipv6 = profile.ipv6;
  settings_.authentication = profile.authentication;
  settings_.secret = profile.secret;
}

std::string GeneralSettings::open() {
  std::lock_guard lock(mutex_);
  const auto wanted = settings_;
  settings_.ports = {};
  return apply_listeners(wanted);
}

void GeneralSettings::close() {
  std::lock_guard lock(mutex_);
  http_.reset();
  socks_.reset();
  mixed_.reset();
}

nlohmann::ordered_json GeneralSettings::configs() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json out;
  out["port"] = settings_.ports.http;
  out["socks-port"] = settings_.ports.socks;
  out["redir-port"] = settings_.redir_port;
  out["tproxy-port"] = settings_.tproxy_port;
  out["mixed-port"] = settings_.ports.mixed;
  // The entries are credentials of the inbounds: only how many there are leaves the engine.
  out["authentication-count"] = settings_.authentication.size();
  out["allow-lan"] = settings_.allow_lan;
  out["bind-address"] = settings_.bind_address;
  out["mode"] = mode_name(mode_.load());
  out["log-level"] = log_level_name(logger_.level());
  out["ipv6"] = settings_.ipv6;
  return out;
}

std::string GeneralSettings::apply(const SettingsPatch& patch) {
  std::lock_guard lock(mutex_);
  Settings wanted = settings_;
  if (patch.port) wanted.ports.http = *patch.port;
  if (patch.socks_port) wanted.ports.socks = *patch.socks_port;
  if (patch.mixed_port) wanted.ports.mixed = *patch.mixed_port;
  if (patch.allow_lan) wanted.allow_lan = *patch.allow_lan;
  if (patch.bind_address) wanted.bind_address = *patch.bind_address;
  if (patch.mode) mode_.store(*patch.mode);
  if (patch.log_level) logger_.set_level(*patch.log_level);
  if (patch.ipv6) settings_.ipv6 = *patch.ipv6;
  return apply_listeners(wanted);
}

void GeneralSettings::reload(const Profile& profile) {
  std::lock_guard lock(mutex_);
  settings_.redir_port = profile.redir_port;
  settings_.tproxy_port = profile.tproxy_port;
  settings_.ipv6 = profile.ipv6;
  settings_.authentication = profile.authentication;
  settings_.secret = profile.secret;
  mode_.store(profile.mode);
  find_process_mode_.store(profile.find_process_mode);
  logger_.set_level(profile.log_level);
  Settings wanted = settings_;
  wanted.allow_lan = profile.allow_lan;
  wanted.bind_address = profile.bind_address;
  wanted.ports = {profile.port, profile.socks_port, profile.mixed_port};
  apply_listeners(wanted);
}

bool GeneralSettings::needs_auth() const {
  std::lock_guard lock(mutex_);
  return !settings_.authentication.empty();
}

bool GeneralSettings::authenticate(std::string_view username, std::string_view password) const {
  const std::string given = std::string(username) + ":" + std::string(password);
  std::lock_guard lock(mutex_);
  return std::find(settings_.authentication.begin(), settings_.authentication.end(), given) !=
         settings_.authentication.end();
}

std::array<std::uint16_t, 3> GeneralSettings::inbound_ports() const {
  std::lock_guard lock(mutex_);
  return {settings_.ports.http, settings_.ports.socks, settings_.ports.mixed};
}

std::string GeneralSettings::secret() const {
  std::lock_guard lock(mutex_);
  return settings_.secret;
}

asio::ip::address GeneralSettings::listen_address(const Settings& settings) {
  if (!settings.allow_lan) return asio::ip::address_v4::loopback();
  if (settings.bind_address.empty() || settings.bind_address == "*") return asio::ip::address_v6::any();
  if (settings.bind_address == "localhost") return asio::ip::address_v4::loopback();
  error_code ec;
  auto address = asio::ip::make_address(settings.bind_address, ec);
  return ec ? asio::ip::address(asio::ip::address_v6::any()) : address;
}

std::string GeneralSettings::apply_listeners(const Settings& wanted) {
  const auto old_address = listen_address(settings_);
  const auto new_address = listen_address(wanted);
  std::string first_error;
  struct Slot {
    std::unique_ptr<Listener>& listener;
    std::uint16_t Ports::*port;
    InboundKind kind;
  };
  Slot slots[] = {{http_, &Ports::http, InboundKind::http},
                  {socks_, &Ports::socks, InboundKind::socks},
                  {mixed_, &Ports::mixed, InboundKind::mixed}};
  for (auto& slot : slots) {
    const auto want = wanted.ports.*slot.port;
    const auto have = settings_.ports.*slot.port;
    if (slot.listener && want == have && new_address == old_address) continue;
    slot.listener.reset();  // waits until its port is closed
    if (want == 0) continue;
    std::string error;
    auto opened = Listener::open(pool_, sessions_, handler_, slot.kind, new_address, want, error);
    if (!opened) {
      logger_.write(LogLevel::error, error);
      if (first_error.empty()) first_error = error;
      continue;
    }
    logger_.write(LogLevel::info, std::string(slot.kind == InboundKind::http    ? "HTTP"
                                              : slot.kind == InboundKind::socks ? "SOCKS"
                                                                                : "mixed") +
                                      " proxy listening on " + new_address.to_string() + ":" +
                                      std::to_string(opened->port()));
    slot.listener = std::move(opened);
  }
  settings_.allow_lan = wanted.allow_lan;
  settings_.bind_address = wanted.bind_address;
  settings_.ports.http = http_ ? http_->port() : 0;
  settings_.ports.socks = socks_ ? socks_->port() : 0;
  settings_.ports.mixed = mixed_ ? mixed_->port() : 0;
  return first_error;
}

}  // namespace clash

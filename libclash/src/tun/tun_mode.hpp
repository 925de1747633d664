#pragma once

// TUN mode as the engine runs it: finds the device the engine's own traffic
// must keep to, starts the privileged helper and the TUN inbound, follows
// the default route when it moves, answers hijacked DNS (fake-IP kept
// across reloads), and turns itself off when the helper goes away. It is
// switched on and off while the engine runs; a thread of its own does the
// switching, because the helper's start may wait for a password (pkexec)
// and its clean-up waits for the helper. Nothing here stops the proxy
// ports: every failure is logged, kept for status(), and leaves them be.

#include "config/profile.hpp"
#include "dns/dns_resolver.hpp"
#include "inbound/inbound_handler.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "runtime/session_set.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace clash {

class TunDevice;
class TunInbound;
class FakeIpPool;
class DnsHijackResponder;

class TunMode {
 public:
  using CurrentDns = std::function<std::shared_ptr<DnsResolver>()>;

  TunMode(IoPool& pool, SessionSet& sessions, InboundHandler& handler, Logger& logger, CurrentDns dns);
  ~TunMode();
  TunMode(const TunMode&) = delete;
  TunMode& operator=(const TunMode&) = delete;

  // The profile in force, at start and at every reload, once the engine's
  // threads run. A first profile, or a changed "tun" section, is put in
  // force: its "enable" when that changed, and a device that is on starts
  // again with the new settings. An unchanged section changes nothing.
  void apply_profile(std::shared_ptr<const Profile> profile);
  // The switch: returns at once; status() follows the start or the stop.
  void set_enabled(bool on);
  // {"enable": carrying traffic, "state": "off"|"starting"|"on"|"stopping",
  //  "device", "error": why the last start failed or the device went, or ""}.
  nlohmann::ordered_json status() const;
  // Where the engine's own sockets go (bind_interface.hpp); empty: anywhere.
  std::string outbound_interface() const;
  // Empties the fake-IP mapping; nothing without fake-IP.
  void flush_fake_ips();
  // Ends a start under way and the device; call before the engine cancels its sessions.
  void stop();

 private:
  enum class Phase { off, starting, on, stopping };

  void run();
  // Both without mutex_ held; start answers the failure, empty when on or cancelled.
  std::string start(const TunConfig& config, const Profile& profile);
  void stop_device();
  void watch_helper(std::uint64_t generation);
  void follow_default_route();
  void helper_gone(std::uint64_t generation);
  void set_dns_interface(const std::string& name);
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string name);

  IoPool& pool_;
  SessionSet& sessions_;
  InboundHandler& handler_;
  Logger& logger_;
  CurrentDns dns_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<const Profile> profile_;
  TunConfig config_;        // the settings of the next start
  bool have_profile_ = false;
  bool wanted_ = false;
  bool restart_ = false;    // on, with settings that changed since
  bool quit_ = false;
  Phase phase_ = Phase::off;
  std::string error_;
  std::uint64_t generation_ = 0;  // one per start; a helper watch of an older one is stale
  int cancel_fd_ = -1;            // an eventfd: readable while a start must give up
  std::thread worker_;

  // Written by the worker only, read under mutex_ elsewhere.
  std::string outbound_interface_;
  std::unique_ptr<TunDevice> device_;
  std::unique_ptr<TunInbound> inbound_;
  std::function<void()> stop_helper_watch_, stop_route_watch_;
  std::shared_ptr<FakeIpPool> fake_ips_;
  std::string fake_ip_key_;  // the range and device network fake_ips_ was made for
  std::shared_ptr<DnsHijackResponder> dns_hijack_;
};

}  // namespace clash

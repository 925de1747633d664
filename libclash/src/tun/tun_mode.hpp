#pragma once

// TUN mode as the engine runs it: finds the device the engine's own traffic
// must keep to, starts the privileged helper and the TUN inbound, follows
// the default route when it moves, answers hijacked DNS (fake-IP kept
// across reloads), and turns itself off when the helper goes away. Nothing
// here stops the proxy ports: every failure is logged and leaves them be.

#include "config/profile.hpp"
#include "dns/dns_resolver.hpp"
#include "inbound/inbound_handler.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "runtime/session_set.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace clash {

class TunDevice;
class TunInbound;
class FakeIpPool;
class DnsHijackResponder;

class TunMode {
 public:
  using CurrentDns = std::function<std::shared_ptr<DnsResolver>()>;

  // Reads the outbound device now, before the helper changes any route.
  TunMode(const TunConfig& config, IoPool& pool, SessionSet& sessions, InboundHandler& handler, Logger& logger,
          CurrentDns dns);
  ~TunMode();
  TunMode(const TunMode&) = delete;
  TunMode& operator=(const TunMode&) = delete;

  // Starts the helper and the inbound, once the engine's threads run.
  void start(const Profile& profile);
  // Where the engine's own sockets go (bind_interface.hpp); empty: anywhere.
  std::string outbound_interface() const;
  void reload(const Profile& profile);
  // Empties the fake-IP mapping; nothing without fake-IP.
  void flush_fake_ips();
  // Stops reading the device; call before the engine cancels its sessions.
  void stop_inbound();

 private:
  void watch_helper();
  void follow_default_route();
  void turn_off(const std::string& reason);
  asio::awaitable<std::vector<asio::ip::address>> resolve(std::string name);

  TunConfig config_;
  IoPool& pool_;
  SessionSet& sessions_;
  InboundHandler& handler_;
  Logger& logger_;
  CurrentDns dns_;
  mutable std::mutex mutex_;
  std::string outbound_interface_;
  std::unique_ptr<TunDevice> device_;
  std::unique_ptr<TunInbound> inbound_;
  std::shared_ptr<FakeIpPool> fake_ips_;
  std::shared_ptr<DnsHijackResponder> dns_hijack_;
};

}  // namespace clash

#pragma once

// Where the inbounds' connections go: the guard against loops and LAN
// clients, the rule loop, the dial, and the entry in /connections.

#include "engine/general_settings.hpp"
#include "engine/profile_state.hpp"
#include "engine/route_choice.hpp"
#include "inbound/inbound_handler.hpp"
#include "process/socket_owner_finder.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "stats/connection_tracker.hpp"
#include "stats/traffic_meter.hpp"

#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clash {

class ConnectionDispatch final : public InboundHandler {
 public:
  struct Parts {
    ProfileState& profile;
    GeneralSettings& settings;
    Logger& logger;
    TrafficMeter& meter;
    ConnectionTracker& tracker;
    std::shared_ptr<asio::ssl::context> tls;
    InboundTimeouts timeouts;
    std::uint16_t controller_port;  // never a destination either
    std::function<std::string()> outbound_interface;
    IoPool& pool;
  };
  explicit ConnectionDispatch(Parts parts) : parts_(std::move(parts)) {}

  bool needs_auth() const override;
  bool authenticate(std::string_view username, std::string_view password) const override;
  asio::awaitable<OpenedConnection> open(ConnectionMetadata metadata, std::string inbound_type,
                                         std::function<void()> close) override;
  asio::awaitable<UdpRoute> route_udp(ConnectionMetadata metadata) override;
  TrafficMeter& meter() override { return parts_.meter; }
  ConnectionTracker& tracker() override { return parts_.tracker; }
  asio::any_io_executor other_worker(const asio::any_io_executor& busy) override;
  InboundTimeouts timeouts() const override { return parts_.timeouts; }
  void log_debug(std::string line) override { parts_.logger.write(LogLevel::debug, line); }
  void log_warning(std::string line) override { parts_.logger.write(LogLevel::warning, line); }
  void log(LogLevel level, std::string line) override { parts_.logger.write(level, line); }

 private:
  // The rule loop over the table in force, finding the process first when the mode says so.
  asio::awaitable<RouteChoice> route(ConnectionMetadata& metadata, const ProxyTable& table, DnsResolver& dns);
  // Fills the process fields of a connection from this machine.
  void find_process(ConnectionMetadata& metadata);
  // "[TCP] host:443 match DomainSuffix(example.com) using hk", when info is logged.
  void log_match(std::string_view network, const std::string& target, const RouteChoice& choice,
                 const std::string& via);
  // The ports a connection must never come back to: listeners and controller.
  std::vector<std::uint16_t> own_ports() const;

  Parts parts_;
  SocketOwnerFinder process_finder_;
};

}  // namespace clash

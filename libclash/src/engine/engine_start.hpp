#pragma once

// Starting an engine for a caller that then only drives it through its
// control interface (the C interface).

#include "config/profile.hpp"
#include "controller/controller_server.hpp"
#include "controller/engine_control.hpp"
#include "inbound/inbound_handler.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace clash {

struct EngineOptions {
  std::filesystem::path home_dir;      // logs/core.log, Country.mmdb and GeoSite.dat live here; empty: no log file
  std::uint16_t controller_port = 0;   // 0: no controller
  std::string controller_secret;       // when set, wins over the profile's secret
  ControllerLimits controller_limits;
  std::size_t threads = 0;             // connection threads; 0: IoPool::default_workers()
  InboundTimeouts timeouts;
};

// Nothing, with error set, when a listening port or the controller port
// cannot be bound or the profile cannot be built. Dropping it stops the engine.
std::unique_ptr<EngineControl> start_engine(EngineOptions options, const Profile& profile, std::string& error);

}  // namespace clash

#pragma once

// The engine run the way the app runs it: through the C interface, with a
// profile file, a home directory and the controller.

#include <cstdint>
#include <filesystem>
#include <string>

namespace clash::load {

class EngineHost {
 public:
  // Starts the engine on fresh loopback ports; ok() tells whether it runs.
  explicit EngineHost(const std::filesystem::path& home);
  ~EngineHost();
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t mixed_port() const { return mixed_port_; }
  std::uint16_t controller_port() const { return controller_port_; }
  // A second profile with the same listeners and group; none of its
  // changes touches a connection through DIRECT.
  std::filesystem::path reload_profile() const { return home_ / "reloaded.yaml"; }

 private:
  // The select group "Proxy" over DIRECT and a socks5 node "spare".
  std::filesystem::path write_profile(const std::string& name, int variant) const;

  std::filesystem::path home_;
  std::uint16_t mixed_port_ = 0, controller_port_ = 0, spare_port_ = 0;
  bool ok_ = false;
};

}  // namespace clash::load

#pragma once

// The controller's listener on 127.0.0.1 and its HTTP sessions: thin layers
// over the routes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace clash {

class Engine;
struct ControllerLimits;

class ControllerServer {
 public:
  // Nothing, with error set, when the port cannot be bound.
  static std::unique_ptr<ControllerServer> open(Engine& engine, std::uint16_t port, ControllerLimits limits,
                                                std::string& error);

  ControllerServer(std::uint16_t port, std::function<void()> stop) : port_(port), stop_(std::move(stop)) {}
  ControllerServer(const ControllerServer&) = delete;
  ControllerServer& operator=(const ControllerServer&) = delete;
  ~ControllerServer() {
    if (stop_) stop_();
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::function<void()> stop_;
};

}  // namespace clash

#pragma once

// The controller's listener on 127.0.0.1 and its HTTP sessions: thin layers
// over the routes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace clash {

class EngineControl;

struct ControllerLimits {
  std::size_t max_connections = 64;                   // more are closed at once
  std::chrono::steady_clock::duration idle = std::chrono::seconds(15);  // waiting for the next request
  std::size_t max_streams = 16;                       // /traffic, /logs, ... clients at once; more get 503
  std::size_t stream_queue = 64;                      // messages waiting for one stream client; more drop it
  std::chrono::steady_clock::duration stream_interval = std::chrono::seconds(1);  // /traffic, /memory, /connections
};

class ControllerServer {
 public:
  // Nothing, with error set, when the port cannot be bound.
  static std::unique_ptr<ControllerServer> open(EngineControl& engine, std::uint16_t port, ControllerLimits limits,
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

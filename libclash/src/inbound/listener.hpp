#pragma once

// A listening port of one inbound kind. Binding happens at once, so a busy
// port is an error for the caller; accepting runs as a coroutine in the
// engine's session set until stop().

#include "inbound/inbound_handler.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/session_set.hpp"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace clash {

enum class InboundKind { http, socks, mixed };

class Listener {
 public:
  // Nothing, with error set, when the port cannot be bound.
  // The accept loop and each connection go to the pool's workers.
  static std::unique_ptr<Listener> open(IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                                        InboundKind kind, const asio::ip::address& address, std::uint16_t port,
                                        std::string& error);

  Listener(InboundKind kind, std::uint16_t port, std::function<void()> stop, std::future<void> closed)
      : kind_(kind), port_(port), stop_(std::move(stop)), closed_(std::move(closed)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() { stop(); }

  InboundKind kind() const { return kind_; }
  std::uint16_t port() const { return port_; }
  // Stops accepting and waits until the port is closed; sessions already
  // accepted go on. Never call it on an engine thread that the accept loop needs.
  void stop();

 private:
  InboundKind kind_;
  std::uint16_t port_;
  std::function<void()> stop_;
  std::future<void> closed_;
};

}  // namespace clash

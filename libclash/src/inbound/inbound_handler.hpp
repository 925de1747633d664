#pragma once

// What an inbound session needs from the engine: credentials, a route and an
// outbound stream for a destination, and the relay.

#include "config/profile.hpp"
#include "outbound/proxy.hpp"
#include "route/router.hpp"
#include "stats/connection_tracker.hpp"
#include "transport/proxy_stream.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace clash {

// A stream to the destination, counted in /connections while it lives.
class OpenedConnection {
 public:
  OpenedConnection() = default;
  OpenedConnection(std::unique_ptr<ProxyStream> stream, std::shared_ptr<TrackedConnection> tracked,
                   ConnectionTracker* tracker)
      : stream(std::move(stream)), tracked(std::move(tracked)), tracker_(tracker) {}
  OpenedConnection(OpenedConnection&& other) noexcept { *this = std::move(other); }
  OpenedConnection& operator=(OpenedConnection&& other) noexcept {
    reset();
    stream = std::move(other.stream);
    tracked = std::move(other.tracked);
    error = std::move(other.error);
    failure = other.failure;
    tracker_ = std::exchange(other.tracker_, nullptr);
    return *this;
  }
  ~OpenedConnection() { reset(); }

  void reset() {
    if (stream) stream->close();
    stream.reset();
    if (tracker_ && tracked) tracker_->remove(tracked->id);
    tracked.reset();
    tracker_ = nullptr;
  }

  std::unique_ptr<ProxyStream> stream;  // null when the dial failed or was rejected
  std::shared_ptr<TrackedConnection> tracked;
  std::string error;
  DialFailure failure = DialFailure::general;  // why, when stream is null

 private:
  ConnectionTracker* tracker_ = nullptr;
};

struct InboundTimeouts {
  // From accept until the request is read; a client that never speaks is
  // dropped then.
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::chrono::seconds idle{300};
  std::chrono::seconds udp_idle{60};  // a UDP association without datagrams either way
};

// Where a datagram goes: the outbound and the context to dial it with.
struct UdpRoute {
  std::shared_ptr<Proxy> proxy;  // null: nowhere (the reason is logged)
  DialContext context;
  std::string rule;  // as in /connections: "DstPort", "Match", ...
  std::string rule_payload;
};

class InboundHandler {
 public:
  virtual ~InboundHandler() = default;

  virtual bool needs_auth() const = 0;
  virtual bool authenticate(std::string_view username, std::string_view password) const = 0;
  // Routes and dials. close ends the session from any thread (DELETE /connections).
  virtual asio::awaitable<OpenedConnection> open(ConnectionMetadata metadata, std::string inbound_type,
                                                 std::function<void()> close) = 0;
  // Routes one UDP destination (metadata.network is udp).
  virtual asio::awaitable<UdpRoute> route_udp(ConnectionMetadata metadata) = 0;
  virtual TrafficMeter& meter() = 0;
  // Where UDP associations list themselves.
  virtual ConnectionTracker& tracker() = 0;
  // A worker thread other than busy's, for the answers of a UDP association
  // whose datagrams arrive on busy: each way gets a core. busy when there is none.
  virtual asio::any_io_executor other_worker(const asio::any_io_executor& busy) { return busy; }
  virtual InboundTimeouts timeouts() const = 0;
  virtual void log_debug(std::string line) = 0;
  virtual void log_warning(std::string line) = 0;
  // At the level the error funnel gave.
  virtual void log(LogLevel level, std::string line) = 0;
};

struct SessionContext {
  InboundHandler& handler;
  std::function<void()> close;
  std::chrono::steady_clock::time_point& deadline;  // watched by the session's watchdog
  asio::ip::tcp::endpoint peer = {};  // the client, as accept(2) gave it
};

}  // namespace clash

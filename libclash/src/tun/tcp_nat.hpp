#pragma once

// TCP through the kernel's own stack: a connection from an application to
// D:dp, read from the device, is written back as coming from the device's
// peer address (on a port of its own) to the engine's listener on the
// device address, and the listener's answers are written back as coming from
// D:dp. The listener then asks original() where the connection was going.
// Thread-safe: the packet loop rewrites while sessions look up.

#include "tun/ip_packet.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace clash {

struct TcpFlow {
  ip::Endpoint4 client;       // the application's end
  ip::Endpoint4 destination;  // where it was going
};

class TcpNat {
 public:
  using Clock = std::chrono::steady_clock;

  // gateway: the device address the listener is bound to; peer: another
  // address in the device's network, standing in for every application.
  TcpNat(ip::Address4 gateway, ip::Address4 peer, std::uint16_t listener_port);

  // Rewrites a TCP packet read from the device so that it can be written
  // back; false when it belongs to no connection and is to be dropped.
  bool rewrite(std::span<std::uint8_t> bytes, const ip::Packet4& packet, Clock::time_point now);
  // The connection the listener accepted from peer:port.
  std::optional<TcpFlow> original(std::uint16_t peer_port) const;
  std::size_t size() const;

  // A port is given to a new connection again only after this long without packets.
  static constexpr std::chrono::minutes reuse_after{10};

 private:
  struct Entry {
    TcpFlow flow;
    Clock::time_point last_seen;
  };
  std::optional<std::uint16_t> allocate(Clock::time_point now);

  ip::Address4 gateway_;
  ip::Address4 peer_;
  std::uint16_t listener_port_;
  mutable std::mutex mutex_;
  std::map<std::uint16_t, Entry> by_port_;
  std::map<std::pair<ip::Endpoint4, ip::Endpoint4>, std::uint16_t> by_flow_;
  std::uint16_t next_port_ = 1024;
};

}  // namespace clash

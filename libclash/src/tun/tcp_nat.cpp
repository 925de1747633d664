/*
 * Gives each TCP connection a port on the peer address and rewrites its packets in both
 * directions. A packet from the application is looked up by its two ends in by_flow_, an answer
 * from the listener by its port in by_port_. Both maps describe the same connections, so they
 * change together under mutex_. Entries go only when allocate() takes over an idle one's port.
 */
#include "tun/tcp_nat.hpp"

namespace clash {

TcpNat::TcpNat(ip::Address4 gateway, ip::Address4 peer, std::uint16_t listener_port)
    : gateway_(gateway), peer_(peer), listener_port_(listener_port) {}

// The caller must hold mutex_. One call tries each port from 1024 to 65535 at most once, going on
// from where the last call stopped.
std::optional<std::uint16_t> TcpNat::allocate(Clock::time_point now) {
  for (int tried = 0; tried < 65536 - 1024; ++tried) {
    const std::uint16_t port = next_port_;
    next_port_ = next_port_ == 65535 ? 1024 : static_cast<std::uint16_t>(next_port_ + 1);
    auto it = by_port_.find(port);
    if (it == by_port_.end()) return port;
    if (now - it->second.last_seen < reuse_after) continue;
    // This comes first because the key is read from the entry that the next line destroys.
    by_flow_.erase({it->second.flow.client, it->second.flow.destination});
    by_port_.erase(it);
    return port;
  }
  return std::nullopt;
}

bool TcpNat::rewrite(std::span<std::uint8_t> bytes, const ip::Packet4& packet, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (packet.source.address == gateway_ && packet.source.port == listener_port_ &&
      packet.destination.address == peer_) {
    // The listener answering: back to the application, as from its destination.
    auto it = by_port_.find(packet.destination.port);
    if (it == by_port_.end()) return false;
    it->second.last_seen = now;
    ip::rewrite(bytes, packet, it->second.flow.destination, it->second.flow.client);
    return true;
  }
  const auto key = std::make_pair(packet.source, packet.destination);
  auto found = by_flow_.find(key);
  std::uint16_t port = 0;
  if (found != by_flow_.end()) {
    port = found->second;
  } else {
    // Only an opening segment starts a connection; stray segments of one we
    // do not know would only draw resets.
    if ((packet.tcp_flags & (ip::tcp_syn | ip::tcp_ack)) != ip::tcp_syn) return false;
    const auto allocated = allocate(now);
    if (!allocated) return false;
    port = *allocated;
    by_flow_.emplace(key, port);
    by_port_[port] = Entry{TcpFlow{packet.source, packet.destination}, now};
  }
  // Packets in either direction renew the entry, which keeps allocate() from taking the port.
  by_port_[port].last_seen = now;
  ip::rewrite(bytes, packet, ip::Endpoint4{peer_, port}, ip::Endpoint4{gateway_, listener_port_});
  return true;
}

std::optional<TcpFlow> TcpNat::original(std::uint16_t peer_port) const {
  std::lock_guard lock(mutex_);
  const auto it = by_port_.find(peer_port);
  if (it == by_port_.end()) return std::nullopt;
  return it->second.flow;
}

// Idle connections count too, until their port is reused.
std::size_t TcpNat::size() const {
  std::lock_guard lock(mutex_);
  return by_port_.size();
}

}  // namespace clash

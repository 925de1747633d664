#pragma once

// Keeps the proxy from being a bridge into this host. No connection reaches
// the engine's own listening ports or controller on any address of this host:
// a CONNECT to ourselves would be served by another session that can CONNECT
// to ourselves again, nesting until descriptors run out. And a client on
// another host (allow-lan) reaches none of this host's addresses at all:
// services bound to loopback trust that only this machine can reach them.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace clash {

class ConnectGuard {
 public:
  // own_ports: the engine's listening ports and its controller port.
  ConnectGuard(std::vector<std::uint16_t> own_ports, const boost::asio::ip::address& client);

  bool remote_client() const { return remote_client_; }
  // Empty when the engine may connect there; otherwise why not, which is
  // also kept for refusal(). destination: the connection's own destination
  // rather than the server of a node the dial goes through (a node on
  // loopback is the user's own choice, but never one of our own ports).
  std::string check(const boost::asio::ip::address& address, std::uint16_t port, bool destination);
  // The last refusal check gave, or empty.
  const std::string& refusal() const { return refusal_; }

 private:
  std::vector<std::uint16_t> own_ports_;
  bool remote_client_;
  std::string refusal_;
};

}  // namespace clash

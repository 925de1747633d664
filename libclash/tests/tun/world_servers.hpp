#pragma once

// Servers that live in a test's network namespace and answer with the
// address they saw the request come from, so a test can tell a direct
// connection (the client's address) from one carried by a node.
//   HTTP on each given TCP port: "seen ADDRESS port PORT"
//   UDP echo on each given port: "seen ADDRESS: " + the datagram
//   DNS on 203.0.113.53 port 53 (UDP): every name under ".test" is 203.0.113.50

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace clash::test {

class NetworkNamespace;

class WorldServers {
 public:
  WorldServers(const NetworkNamespace& ns, std::vector<std::uint16_t> http_ports,
               std::vector<std::uint16_t> udp_ports, bool dns = false);
  ~WorldServers();
  WorldServers(const WorldServers&) = delete;
  WorldServers& operator=(const WorldServers&) = delete;

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// Runs fn on a thread that has entered the namespace; sockets it makes stay
// in that namespace wherever they are used later.
void run_inside(const NetworkNamespace& ns, const std::function<void()>& fn);

}  // namespace clash::test

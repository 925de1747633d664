#pragma once

// A network namespace made for one test and deleted with it, with a dummy
// "uplink" that carries its default route, as a machine's real interface would.

#include <string>
#include <vector>

namespace clash::test {

class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  const std::string& name() const { return name_; }
  // "ip -n NAME args..." (iproute2); its output, or throws when it fails.
  std::string ip(std::vector<std::string> args) const;
  // An up link named name (and its peer name + "p"), without addresses.
  void add_link(const std::string& name) const;
  // Links, addresses, every routing table and every rule of both families.
  std::string snapshot() const;
  // The device a packet to address would leave by.
  std::string route_device(const std::string& address) const;
  // Runs a program inside the namespace: {"ip", "netns", "exec", NAME, program}.
  std::vector<std::string> exec_prefix() const;

 private:
  std::string name_;
};

std::string tun_helper_path();

}  // namespace clash::test

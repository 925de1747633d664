#pragma once

// A network namespace made for one test and deleted with it, with a dummy
// "uplink" that carries its default route, as a machine's real interface would.

#include <string>
#include <vector>

namespace clash::test {

class NetworkNamespace {
 public:
  // with_uplink: the link uplink0 (192.0.2.2/24, 2001:db8:1::2/64) carrying
  // the default route via 192.0.2.1, its far end uplink0p left in here.
  explicit NetworkNamespace(bool with_uplink = true);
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
std::string tavro_core_path();

}  // namespace clash::test

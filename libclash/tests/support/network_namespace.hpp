#pragma once

// A network namespace joined to this host by a veth pair, standing for
// another machine on the LAN: this host is host_address() on the link, the
// namespace is peer_address(). Sockets made with socket() live inside it and
// can be used from any thread. Needs root; removed with the object.

#include <cstdint>
#include <string>

namespace clash::test {

class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  // Empty when everything was set up; the failing step otherwise.
  const std::string& error() const { return error_; }
  const std::string& host_address() const { return host_address_; }
  const std::string& peer_address() const { return peer_address_; }
  // A socket inside the namespace, or -1.
  int socket(int domain, int type) const;

 private:
  bool ip(const std::string& args);
  std::string name_;
  std::string host_link_;
  std::string host_address_;
  std::string peer_address_;
  std::string error_;
};

}  // namespace clash::test

#pragma once

// A UDP echo on 127.0.0.1 that prefixes each answer with its name.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace clash::test {

class UdpEcho {
 public:
  explicit UdpEcho(std::string name);
  ~UdpEcho();
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  std::string name_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace clash::test

#pragma once

// A Shadowsocks 2022 server for tests, TCP and UDP on one loopback port,
// relaying to loopback destinations. It checks the protocol's own rules
// before anything else: the request type, the timestamp within 30 seconds,
// each salt once (TCP), each packet ID once per session (UDP). AES methods.

#include "proto/shadowsocks_2022.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace clash::test {

class Ss2022Server {
 public:
  Ss2022Server(proto::Ss2022Method method, const std::string& psk_base64);
  ~Ss2022Server();
  Ss2022Server(const Ss2022Server&) = delete;
  Ss2022Server& operator=(const Ss2022Server&) = delete;

  std::uint16_t port() const { return port_; }
  // Requests and packets refused by the rules (a wrong key is one).
  int refused() const { return refused_.load(); }

  struct Impl;

 private:
  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  std::atomic<int> refused_{0};
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace clash::test

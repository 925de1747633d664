#pragma once

// A tiny HTTP origin on 127.0.0.1 for tests: GET /bytes/N answers N bytes,
// /until-close/1.0 and /until-close/1.1 answer without a length and close,
// anything else answers "origin <name> <path>". Counts what it served.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace clash::test {

class OriginServer {
 public:
  explicit OriginServer(std::string name = "origin");
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  int requests() const { return requests_.load(); }

 private:
  std::string name_;
  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace clash::test

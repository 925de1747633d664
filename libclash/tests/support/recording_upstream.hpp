#pragma once

// A SOCKS5 or HTTP CONNECT server on 127.0.0.1 for tests that need to see what
// an upstream node is asked for, or to answer with a chosen reply. Each request
// is recorded as the server read it; a success keeps the connection open until
// the client closes it.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clash::test {

class RecordingUpstream {
 public:
  enum class Protocol { socks5, http };
  // reply: the SOCKS5 reply code (0 succeeds) or the HTTP status (200 succeeds)
  // every request is answered with.
  RecordingUpstream(Protocol protocol, int reply);
  ~RecordingUpstream();
  RecordingUpstream(const RecordingUpstream&) = delete;
  RecordingUpstream& operator=(const RecordingUpstream&) = delete;

  std::uint16_t port() const { return port_; }
  // SOCKS5: "<ipv4|domain|ipv6> <host> <port>"; HTTP: the request line.
  std::vector<std::string> requests() const;
  void record(std::string request);

 private:
  boost::asio::io_context io_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace clash::test

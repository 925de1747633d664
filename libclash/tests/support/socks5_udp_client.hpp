#pragma once

// A SOCKS5 client holding one UDP association on 127.0.0.1:port.

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace clash::test {

class Socks5UdpClient {
 public:
  explicit Socks5UdpClient(std::uint16_t port);
  ~Socks5UdpClient();
  Socks5UdpClient(const Socks5UdpClient&) = delete;
  Socks5UdpClient& operator=(const Socks5UdpClient&) = delete;
  bool ok() const { return ok_; }

  // Sends text to 127.0.0.1:port through the association; the answer, or "" after the time-out.
  std::string exchange(std::uint16_t port, const std::string& text);
  // The same to a named destination, for the proxy to resolve.
  std::string exchange(const std::string& host, std::uint16_t port, const std::string& text);
  // Sends text to 127.0.0.1:port without waiting for an answer.
  void send(std::uint16_t port, const std::string& text);
  // True when the server ends the association's control connection within the time-out.
  bool control_closed();

 private:
  void send_datagram(const std::string& datagram);
  std::string send_and_receive(std::string datagram);
  int control_ = -1;
  int udp_ = -1;
  sockaddr_in relay_{};
  bool ok_ = false;
};

}  // namespace clash::test

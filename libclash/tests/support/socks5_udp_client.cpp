#include "support/socks5_udp_client.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace clash::test {

namespace {
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A datagram to 127.0.0.1:port with the SOCKS5 UDP header.
std::string loopback_datagram(std::uint16_t port, const std::string& text) {
  return std::string{0, 0, 0, 1, 127, 0, 0, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)} + text;
}
}  // namespace

Socks5UdpClient::Socks5UdpClient(std::uint16_t port) {
  control_ = ::socket(AF_INET, SOCK_STREAM, 0);
  udp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{3, 0};
  ::setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback(port);
  if (::connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
  const unsigned char greeting[] = {5, 1, 0};
  ::send(control_, greeting, sizeof greeting, 0);
  unsigned char choice[2];
  if (::recv(control_, choice, 2, MSG_WAITALL) != 2 || choice[1] != 0) return;
  const unsigned char request[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
  ::send(control_, request, sizeof request, 0);
  unsigned char reply[10];
  if (::recv(control_, reply, 10, MSG_WAITALL) != 10 || reply[1] != 0 || reply[3] != 1) return;
  relay_ = sockaddr_in{};
  relay_.sin_family = AF_INET;
  std::memcpy(&relay_.sin_addr, reply + 4, 4);
  std::memcpy(&relay_.sin_port, reply + 8, 2);
  ok_ = true;
}

Socks5UdpClient::~Socks5UdpClient() {
  ::close(udp_);
  ::close(control_);
}

std::string Socks5UdpClient::exchange(std::uint16_t port, const std::string& text) {
  return send_and_receive(loopback_datagram(port, text));
}

void Socks5UdpClient::send(std::uint16_t port, const std::string& text) {
  send_datagram(loopback_datagram(port, text));
}

std::string Socks5UdpClient::exchange(const std::string& host, std::uint16_t port, const std::string& text) {
  std::string d{0, 0, 0, 3, static_cast<char>(host.size())};
  d += host;
  d += static_cast<char>(port >> 8);
  d += static_cast<char>(port & 0xFF);
  return send_and_receive(d + text);
}

void Socks5UdpClient::send_datagram(const std::string& datagram) {
  ::sendto(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay_), sizeof relay_);
}

std::string Socks5UdpClient::send_and_receive(std::string datagram) {
  send_datagram(datagram);
  char buf[2048];
  const auto n = ::recv(udp_, buf, sizeof buf, 0);
  // The answer's header names the source: an IPv4 address here.
  if (n < 10) return {};
  return std::string(buf + 10, static_cast<std::size_t>(n) - 10);
}

bool Socks5UdpClient::control_closed() {
  char c;
  return ::recv(control_, &c, 1, 0) == 0;
}

}  // namespace clash::test

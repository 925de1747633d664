/*
 * Runs small HTTP, UDP and DNS servers inside a test's network namespace, all on one background
 * thread. The constructor binds the sockets through run_inside, then starts a thread that polls
 * them from outside, since a socket keeps the namespace it was made in. Each ready socket is
 * answered in turn, so a slow HTTP client holds up the others. The destructor writes to a pipe
 * that the thread also polls, which ends the loop.
 */
#include "tun/world_servers.hpp"

#include "proto/dns_message.hpp"
#include "tun/network_namespace.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <stdexcept>

namespace clash::test {

namespace {

// The socket belongs to the namespace of the calling thread, so this has to run within run_inside.
// Failing to bind or listen throws, and run_inside hands the exception on to its caller.
int bound_socket(int type, std::uint16_t port, const char* address_text = "0.0.0.0") {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, address_text, &address.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && listen(fd, 64) != 0))
    throw std::runtime_error("world server cannot bind port " + std::to_string(port));
  return fd;
}

std::string text(const sockaddr_in& address) {
  char buffer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address.sin_addr, buffer, sizeof buffer);
  return buffer;
}

void answer_http(int listener, std::uint16_t port) {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
  if (fd < 0) return;
  // One request per connection; reading up to its end is enough for curl.
  std::string request;
  char buffer[2048];
  // Stops at the blank line that ends the headers, at end of stream, or after 10 seconds of
  // silence. A reply is then tried in each case, so a client that connects and says nothing cannot
  // block the thread for good.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string body = "seen " + text(peer) + " port " + std::to_string(port);
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(fd, response.data(), response.size());
  close(fd);
}

void answer_udp(int fd) {
  char buffer[2048];
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
  // A length of 0 is a valid empty datagram and gets an answer too; only an error is skipped.
  if (n < 0) return;
  const std::string reply = "seen " + text(peer) + ": " + std::string(buffer, static_cast<std::size_t>(n));
  sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
}

void answer_dns(int fd) {
  std::uint8_t buffer[2048];
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &size);
  if (n <= 0) return;
  const auto query = proto::parse_dns_message(std::span(buffer, static_cast<std::size_t>(n)));
  if (!query || query->questions.size() != 1) return;
  proto::DnsMessage response;
  response.id = query->id;
  response.flags = 0x8180;
  response.questions = query->questions;
  const auto& q = query->questions.front();
  // The name needs more than the five characters of the suffix: "a.test" matches, a bare ".test"
  // does not.
  const bool ours = q.name.size() > 5 && q.name.substr(q.name.size() - 5) == ".test";
  if (!ours) response.flags |= proto::dns_rcode::name_error;
  // A ".test" name asked for another record type gets a reply with neither error nor answers,
  // which says that the name exists without such a record.
  if (ours && q.type == proto::dns_type::a) {
    proto::DnsRecord record;
    record.name = q.name;
    record.ttl = 300;
    record.address = "203.0.113.50";
    response.answers.push_back(record);
  }
  std::vector<std::uint8_t> out;
  if (proto::generate_dns_message(response, out))
    sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer), size);
}

}  // namespace

// setns moves only the calling thread, so a short-lived one enters the namespace and the caller
// stays where it was. It is joined before returning, so fn may use the caller's locals by
// reference, and an exception from fn is thrown again here.
void run_inside(const NetworkNamespace& ns, const std::function<void()>& fn) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      const int fd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + ns.name());
      close(fd);
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

WorldServers::WorldServers(const NetworkNamespace& ns, std::vector<std::uint16_t> http_ports,
                           std::vector<std::uint16_t> udp_ports, bool dns) {
  if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<int> tcp, udp;
  // Binding finishes before the constructor returns, so a test can connect at once without waiting
  // for the thread.
  run_inside(ns, [&] {
    for (const auto port : http_ports) tcp.push_back(bound_socket(SOCK_STREAM, port));
    for (const auto port : udp_ports) udp.push_back(bound_socket(SOCK_DGRAM, port));
    // On its own address: answers must come from the address asked.
    if (dns) udp.push_back(bound_socket(SOCK_DGRAM, 53, "203.0.113.53"));
  });
  std::vector<std::uint16_t> ports = http_ports;
  // The DNS socket is added after the echo sockets, so a UDP index below this count is an echo.
  // With one echo port and DNS on, udp[0] echoes and udp[1] answers DNS.
  const std::size_t echoes = udp_ports.size();
  thread_ = std::thread([this, tcp, udp, ports, echoes] {
    // The order is the stop pipe, the TCP sockets, then the UDP sockets. With one TCP and two UDP
    // sockets they have the indexes 1, 2 and 3, which the offsets in the loop rely on.
    std::vector<pollfd> waits{{stop_[0], POLLIN, 0}};
    for (const int fd : tcp) waits.push_back({fd, POLLIN, 0});
    for (const int fd : udp) waits.push_back({fd, POLLIN, 0});
    for (;;) {
      if (poll(waits.data(), waits.size(), -1) < 0) continue;
      if (waits[0].revents) break;
      for (std::size_t i = 0; i < tcp.size(); ++i)
        if (waits[1 + i].revents) answer_http(tcp[i], ports[i]);
      for (std::size_t i = 0; i < udp.size(); ++i) {
        if (!waits[1 + tcp.size() + i].revents) continue;
        if (i < echoes) answer_udp(udp[i]);
        else answer_dns(udp[i]);
      }
    }
    for (const int fd : tcp) close(fd);
    for (const int fd : udp) close(fd);
  });
}

WorldServers::~WorldServers() {
  (void)!write(stop_[1], "x", 1);
  // The pipe is closed only after the join, as the thread may still be polling it.
  thread_.join();
  close(stop_[0]);
  close(stop_[1]);
}

}  // namespace clash::test

// The floor for a SOCKS5 relay: no authentication, CONNECT to an IPv4
// address (or a domain that is an IPv4 literal), then splice(2) both ways.
// One thread, edge-triggered epoll, each socket added once, a non-blocking
// connect, and no system call a relay could leave out: what a real relay
// costs per connection above this is its own doing.
// Usage: bench_minimal_relay LISTEN_PORT (on 127.0.0.1)

#include "loopback_listener.hpp"
#include "splice_lane.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Stage { greeting, request, connecting, relaying };

struct Conn {
  int client = -1;
  int upstream = -1;
  Stage stage = Stage::greeting;
  unsigned char in[512];
  std::size_t have = 0;
  floors::SpliceLane up;
  floors::SpliceLane down;
  bool dead = false;
};

void finish(Conn& c) {
  c.up.close_pipe();
  c.down.close_pipe();
  close(c.client);
  if (c.upstream >= 0) close(c.upstream);
  c.dead = true;
}

bool send_all(int fd, const unsigned char* data, std::size_t n) {
  return send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);  // a few bytes always fit
}

// Reads the handshake; false when the connection must close.
bool handshake(Conn& c, int ep) {
  for (;;) {
    if (c.stage == Stage::greeting && c.have >= 2 && c.have >= 2u + c.in[1]) {
      if (c.in[0] != 5) return false;
      const std::size_t used = 2u + c.in[1];
      std::memmove(c.in, c.in + used, c.have - used);
      c.have -= used;
      const unsigned char choice[] = {5, 0};
      if (!send_all(c.client, choice, sizeof choice)) return false;
      c.stage = Stage::request;
      continue;
    }
    if (c.stage == Stage::request && c.have >= 5) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      std::size_t used = 0;
      if (c.in[3] == 1 && c.have >= 10) {
        std::memcpy(&to.sin_addr, c.in + 4, 4);
        std::memcpy(&to.sin_port, c.in + 8, 2);
        used = 10;
      } else if (c.in[3] == 3 && c.have >= 7u + c.in[4]) {
        const std::string name(reinterpret_cast<char*>(c.in + 5), c.in[4]);
        if (inet_pton(AF_INET, name.c_str(), &to.sin_addr) != 1) return false;
        std::memcpy(&to.sin_port, c.in + 5 + c.in[4], 2);
        used = 7u + c.in[4];
      } else if (c.in[3] != 1 && c.in[3] != 3) {
        return false;
      }
      if (used > 0) {
        if (c.in[0] != 5 || c.in[1] != 1 || c.have != used) return false;  // no early data in the floor
        c.have = 0;
        c.upstream = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (c.upstream < 0) return false;
        if (connect(c.upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
          return false;
        c.stage = Stage::connecting;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = &c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c.upstream, &ev);
        return true;
      }
    }
    const auto n = recv(c.client, c.in + c.have, sizeof c.in - c.have, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN;
    c.have += static_cast<std::size_t>(n);
  }
}

// Drives one connection after an event on either socket; false to close it.
bool step(Conn& c, int ep) {
  if (c.stage == Stage::greeting || c.stage == Stage::request) return handshake(c, ep);
  if (c.stage == Stage::connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c.upstream, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    // Not connected yet: the next writable event says so.
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(c.upstream, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return errno == ENOTCONN;
    const unsigned char ok[] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    if (!send_all(c.client, ok, sizeof ok)) return false;
    if (!c.up.open(c.client, c.upstream) || !c.down.open(c.upstream, c.client)) return false;
    c.stage = Stage::relaying;
  }
  if (!c.up.pump() || !c.down.pump()) return false;
  return !(c.up.done && c.down.done);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT\n", argv[0]);
    return 2;
  }
  const auto [listener, ep] = floors::listen_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])), 4096);
  if (listener < 0) return 1;

  std::vector<Conn*> closed;
  epoll_event events[512];
  for (;;) {
    const int n = epoll_wait(ep, events, 512, -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        for (;;) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
          if (client < 0) break;
          auto* c = new Conn;
          c->client = client;
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
          cev.data.ptr = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
          // The greeting is usually here already: no wait for the first event.
          if (!step(*c, ep)) {
            finish(*c);
            closed.push_back(c);
          }
        }
        continue;
      }
      auto* c = static_cast<Conn*>(events[i].data.ptr);
      if (c->dead) continue;
      if (!step(*c, ep)) {
        finish(*c);
        closed.push_back(c);
      }
    }
    // Later events of this batch may still name a connection closed in it.
    for (auto* c : closed) delete c;
    closed.clear();
  }
}

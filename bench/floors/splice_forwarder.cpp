// The floor for bulk relaying: a TCP port forwarder that moves every byte
// with splice(2) and does nothing else. One thread, edge-triggered epoll, no
// protocol. What a relay costs above this is its own doing.
// Usage: bench_splice_forwarder LISTEN_PORT TARGET_PORT (both on 127.0.0.1)

#include "loopback_listener.hpp"
#include "splice_lane.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Pair {
  int client = -1;
  int upstream = -1;
  floors::SpliceLane up;
  floors::SpliceLane down;
  bool dead = false;
};

void close_pair(Pair& p) {
  p.up.close_pipe();
  p.down.close_pipe();
  close(p.client);
  close(p.upstream);
  p.dead = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT\n", argv[0]);
    return 2;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  const auto [listener, ep] = floors::listen_loopback(static_cast<std::uint16_t>(std::atoi(argv[1])), 1024);
  if (listener < 0) return 1;

  std::vector<Pair*> closed;
  epoll_event events[256];
  for (;;) {
    const int n = epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      if (events[i].data.ptr == nullptr) {
        for (;;) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
          if (client < 0) break;
          // A blocking connect keeps the forwarder trivial; loopback answers at once.
          const int upstream = socket(AF_INET, SOCK_STREAM, 0);
          if (connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            close(client);
            close(upstream);
            continue;
          }
          fcntl(upstream, F_SETFL, O_NONBLOCK);
          auto* p = new Pair{client, upstream, {}, {}, false};
          if (!p->up.open(client, upstream) || !p->down.open(upstream, client)) {
            close_pair(*p);
            closed.push_back(p);
            continue;
          }
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
          cev.data.ptr = p;
          epoll_ctl(ep, EPOLL_CTL_ADD, client, &cev);
          epoll_ctl(ep, EPOLL_CTL_ADD, upstream, &cev);
        }
        continue;
      }
      auto* p = static_cast<Pair*>(events[i].data.ptr);
      if (p->dead) continue;
      if (!p->up.pump() || !p->down.pump() || (p->up.done && p->down.done)) {
        close_pair(*p);
        closed.push_back(p);
      }
    }
    // Later events of this batch may still name a pair closed in it.
    for (auto* p : closed) delete p;
    closed.clear();
  }
}

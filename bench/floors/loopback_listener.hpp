#pragma once

// The floors' shared start: a non-blocking listener on 127.0.0.1 and an
// epoll set watching it (its events carry a null pointer).

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>

namespace floors {

struct LoopbackListener {
  int listener = -1;
  int epoll = -1;
};

// Both descriptors -1 when the port cannot be listened on (the reason printed).
inline LoopbackListener listen_loopback(std::uint16_t port, int backlog) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(port);
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, backlog) != 0) {
    std::perror("listen");
    return {};
  }
  const int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;  // the listener
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  return {listener, ep};
}

}  // namespace floors

#include "process/socket_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace clash {

namespace {

namespace ip = boost::asio::ip;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

void put(__be32 (&field)[4], const ip::address& a) {
  if (a.is_v4()) {
    const auto bytes = a.to_v4().to_bytes();
    std::memcpy(field, bytes.data(), bytes.size());
  } else {
    const auto bytes = a.to_v6().to_bytes();
    std::memcpy(field, bytes.data(), bytes.size());
  }
}

std::optional<DiagSocket> ask(Request& req, std::uint16_t want_port) {
  const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  // The kernel answers from memory; the bound only guards against one that never does.
  const timeval limit{0, 100'000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.header.nlmsg_flags = NLM_F_REQUEST;
  req.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 4096> buffer;
  const auto n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
  if (n <= 0) {
    return std::nullopt;
  }
  auto remaining = static_cast<int>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
    // NLMSG_ERROR: no such socket (ENOENT), or a kernel without this diagnostics family.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      return std::nullopt;
    }
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    // Time-wait entries have no owner left (inode 0).
    if (msg->idiag_inode == 0 || ntohs(msg->id.idiag_sport) != want_port) {
      return std::nullopt;
    }
    return DiagSocket{msg->idiag_inode, msg->idiag_uid};
  }
  return std::nullopt;
}

}  // namespace

ip::address unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

std::optional<DiagSocket> find_tcp_socket(const ip::address& local, std::uint16_t local_port, const ip::address& peer,
                                          std::uint16_t peer_port) {
  const auto l = unmapped(local);
  const auto p = unmapped(peer);
  if (l.is_v4() != p.is_v4()) {
    return std::nullopt;
  }
  // An IPv4 connection is found by its IPv4 addresses even when a dual-stack
  // IPv6 socket holds it.
  Request req{};
  req.request.sdiag_family = l.is_v4() ? AF_INET : AF_INET6;
  req.request.sdiag_protocol = IPPROTO_TCP;
  req.request.idiag_states = ~0u;
  put(req.request.id.idiag_src, l);
  req.request.id.idiag_sport = htons(local_port);
  put(req.request.id.idiag_dst, p);
  req.request.id.idiag_dport = htons(peer_port);
  return ask(req, local_port);
}

std::optional<DiagSocket> find_udp_socket(const ip::address& local, std::uint16_t local_port) {
  const auto l = unmapped(local);
  Request req{};
  req.request.sdiag_family = l.is_v4() ? AF_INET : AF_INET6;
  req.request.sdiag_protocol = IPPROTO_UDP;
  req.request.idiag_states = ~0u;
  // For UDP the kernel reads the pair the other way round: the socket's own
  // address goes in dst, the (here unknown) remote in src.
  put(req.request.id.idiag_dst, l);
  req.request.id.idiag_dport = htons(local_port);
  return ask(req, local_port);
}

}  // namespace clash

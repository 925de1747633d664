#include "process/socket_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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

// A dump of one family and protocol, filtered in the kernel to the local
// port, so the answer stays small however many sockets the machine has.
// The filter's condition is any address (prefix length 0) with this port.
struct DumpRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
  nlattr filter_header;
  inet_diag_bc_op op;
  // inet_diag_hostcond without its address array, which a prefix length 0 leaves empty.
  struct {
    std::uint8_t family;
    std::uint8_t prefix_len;
    int port;
  } cond;
};
static_assert(sizeof(DumpRequest::cond) == sizeof(inet_diag_hostcond));

bool same_address(const inet_diag_msg& msg, const ip::address& wanted, bool wildcard_ok) {
  if (msg.idiag_family == AF_INET) {
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), msg.id.idiag_src, bytes.size());
    const ip::address_v4 have(bytes);
    return (wildcard_ok && have.is_unspecified()) || (wanted.is_v4() && have == wanted.to_v4());
  }
  ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), msg.id.idiag_src, bytes.size());
  const ip::address_v6 have(bytes);
  if (wildcard_ok && have.is_unspecified()) {
    return true;
  }
  if (wanted.is_v6()) {
    return have == wanted.to_v6();
  }
  return have.is_v4_mapped() && ip::make_address_v4(ip::v4_mapped, have) == wanted.to_v4();
}

std::optional<DiagSocket> dump(int family, Network network, const ip::address& address, std::uint16_t port,
                               std::span<const std::uint16_t> peer_ports) {
  const Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) {
    return std::nullopt;
  }
  // The kernel answers from memory; the bound only guards against a kernel that never does.
  const timeval limit{0, 100'000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  DumpRequest req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.request.sdiag_family = static_cast<std::uint8_t>(family);
  const bool tcp = network == Network::tcp;
  req.request.sdiag_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
  // A client's TCP socket is never a listening one; UDP sockets are in any state.
  req.request.idiag_states = tcp ? ~(1u << TCP_LISTEN) : ~0u;
  req.filter_header.nla_len = sizeof req.filter_header + sizeof req.op + sizeof req.cond;
  req.filter_header.nla_type = INET_DIAG_REQ_BYTECODE;
  req.op.code = INET_DIAG_BC_S_COND;
  req.op.yes = sizeof req.op + sizeof req.cond;  // past the end: keep
  req.op.no = static_cast<unsigned short>(req.op.yes + 4);  // beyond the end: drop
  req.cond.family = AF_UNSPEC;
  req.cond.prefix_len = 0;
  req.cond.port = port;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &req, sizeof req, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }

  std::optional<DiagSocket> found;
  alignas(nlmsghdr) std::array<char, 16384> buffer;
  for (;;) {
    const auto n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      return found;
    }
    auto remaining = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
        return found;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // Time-wait entries have no owner left (inode 0).
      const auto peer = ntohs(msg->id.idiag_dport);
      const bool peer_ok = !tcp || peer_ports.empty() ||
                           std::find(peer_ports.begin(), peer_ports.end(), peer) != peer_ports.end();
      if (!found && msg->idiag_inode != 0 && ntohs(msg->id.idiag_sport) == port && peer_ok &&
          same_address(*msg, address, !tcp)) {
        found = DiagSocket{msg->idiag_inode, msg->idiag_uid};
      }
    }
  }
}

}  // namespace

std::optional<DiagSocket> find_local_socket(Network network, const ip::address& address, std::uint16_t port,
                                            std::span<const std::uint16_t> peer_ports) {
  ip::address wanted = address;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    wanted = ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  // An IPv4 client may hold a dual-stack IPv6 socket, so both families are asked.
  if (wanted.is_v4()) {
    if (auto s = dump(AF_INET, network, wanted, port, peer_ports)) {
      return s;
    }
  }
  return dump(AF_INET6, network, wanted, port, peer_ports);
}

}  // namespace clash

// tavro-tun-helper: the only part of Tavro Pro that holds CAP_NET_ADMIN.
//
//   tavro-tun-helper --socket PATH
//
// Connects to the engine's Unix socket at PATH, refuses it unless it belongs
// to the user who started the helper, reads one request (tun_request.hpp),
// creates and configures the TUN device, adds the routes and rules, and hands
// the device's descriptor over with SCM_RIGHTS. When that socket closes, or
// on SIGTERM/SIGINT/SIGHUP, it removes everything it made and exits.
// Every start first removes rules a killed helper left behind.

#include "netlink.hpp"
#include "proto/tun_request.hpp"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

namespace {

using clash::TunPrefix;
using clash::TunRequest;
using tavro_tun::Netlink;

// The user on whose behalf we run: pkexec runs us as root and names the
// caller in PKEXEC_UID; with file capabilities we already run as the caller.
uid_t invoking_uid() {
  if (getuid() == 0) {
    if (const char* text = std::getenv("PKEXEC_UID")) {
      char* end = nullptr;
      const unsigned long uid = std::strtoul(text, &end, 10);
      if (*text != '\0' && *end == '\0') return static_cast<uid_t>(uid);
    }
  }
  return getuid();
}

void reply(int socket_fd, const std::string& text, int pass_fd = -1) {
  iovec io{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pass_fd, sizeof(int));
  }
  while (sendmsg(socket_fd, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

int fail(int socket_fd, const std::string& text) {
  std::fprintf(stderr, "tavro-tun-helper: %s\n", text.c_str());
  if (socket_fd >= 0) reply(socket_fd, "error " + text + "\n");
  return 1;
}

// Reads up to the empty line that ends a request; bounded in size.
std::string read_request(int socket_fd) {
  std::string text;
  char buffer[1024];
  while (text.size() <= clash::kTunRequestMaxBytes && text.find("\n\n") == std::string::npos &&
         text != "\n") {
    pollfd wait{socket_fd, POLLIN, 0};
    // The engine writes its request at once; a silent peer is not ours.
    if (poll(&wait, 1, 10000) <= 0) break;
    const ssize_t n = read(socket_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What this run made; torn down in reverse, each step safe to repeat.
struct Made {
  Netlink* netlink = nullptr;
  int tun_fd = -1;
  int index = 0;

  void tear_down() {
    netlink->delete_own_rules();
    if (index > 0) netlink->delete_link(index);
    index = 0;
    if (tun_fd >= 0) close(tun_fd);
    tun_fd = -1;
  }
};

std::string open_tun(const TunRequest& request, Made& made) {
  made.tun_fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (made.tun_fd < 0) return std::string("cannot open /dev/net/tun: ") + std::strerror(errno);
  ifreq ifr{};
  ifr.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (request.offload ? IFF_VNET_HDR : 0));
  std::memcpy(ifr.ifr_name, request.name.data(), request.name.size());
  if (ioctl(made.tun_fd, TUNSETIFF, &ifr) != 0)
    return "cannot create device " + request.name + ": " + std::strerror(errno);
  // The kernel then keeps TCP in 64 KiB segments with partial checksums both
  // ways instead of cutting and summing every MTU-sized packet. Without it
  // the device still works, one packet per MTU.
  if (request.offload &&
      ioctl(made.tun_fd, TUNSETOFFLOAD, static_cast<unsigned long>(TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO_ECN)) != 0)
    std::fprintf(stderr, "tavro-tun-helper: no offloads on %s: %s\n", request.name.c_str(), std::strerror(errno));
  made.index = static_cast<int>(if_nametoindex(request.name.c_str()));
  if (made.index <= 0) return "device " + request.name + " vanished";
  return {};
}

std::string set_up(const TunRequest& request, Netlink& netlink, Made& made) {
  if (if_nametoindex(request.name.c_str()) != 0) return "device name " + request.name + " is already in use";
  for (const auto& existing : netlink.addresses()) {
    for (const TunPrefix* wanted : {&request.address4, request.address6 ? &*request.address6 : nullptr}) {
      if (wanted && wanted->overlaps(existing))
        return "address " + wanted->text() + " overlaps " + existing.text() + " already in use";
    }
  }
  if (auto error = open_tun(request, made); !error.empty()) return error;
  if (auto error = netlink.set_mtu_up(made.index, request.mtu); !error.empty()) return "cannot set mtu: " + error;
  if (auto error = netlink.add_address(made.index, request.address4); !error.empty())
    return "cannot add address " + request.address4.text() + ": " + error;
  if (request.address6) {
    if (auto error = netlink.add_address(made.index, *request.address6); !error.empty())
      return "cannot add address " + request.address6->text() + ": " + error;
  }
  if (!request.auto_route) return {};
  for (const bool v6 : {false, true}) {
    if (v6 && !request.address6) continue;
    if (auto error = netlink.add_default_route(made.index, v6); !error.empty())
      return "cannot add the default route: " + error;
    for (const auto& exclude : request.excludes) {
      if (exclude.v6 != v6) continue;
      if (auto error = netlink.add_rule(v6, tavro_tun::kPriorityExclude, RT_TABLE_MAIN, &exclude, false);
          !error.empty())
        return "cannot add the rule for " + exclude.text() + ": " + error;
    }
    // Strict: local networks and other interfaces' routes go through the device too.
    if (auto error = request.strict_route
                         ? std::string()
                         : netlink.add_rule(v6, tavro_tun::kPriorityLocal, RT_TABLE_MAIN, nullptr, true);
        !error.empty())
      return "cannot add the local-network rule: " + error;
    if (auto error = netlink.add_rule(v6, tavro_tun::kPriorityTun, tavro_tun::kTable, nullptr, false);
        !error.empty())
      return "cannot add the device rule: " + error;
  }
  return {};
}

// Until the engine's socket closes or we are told to stop.
void wait_for_close(int socket_fd, int signal_fd) {
  for (;;) {
    pollfd waits[2] = {{socket_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents) return;
    if (waits[0].revents & (POLLHUP | POLLERR)) return;
    if (waits[0].revents & POLLIN) {
      char buffer[256];
      const ssize_t n = read(socket_fd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
      // Anything more from the engine means nothing: one request per run.
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--socket") {
    std::fprintf(stderr, "usage: tavro-tun-helper --socket PATH\n");
    return 2;
  }
  const std::string path = argv[2];
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return fail(-1, "socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());

  sigset_t stops;
  sigemptyset(&stops);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int signal_fd = signalfd(-1, &stops, SFD_CLOEXEC);

  const int socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0 || connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return fail(-1, "cannot connect to " + path + ": " + std::strerror(errno));
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != invoking_uid())
    return fail(-1, "the socket at " + path + " does not belong to the user who started the helper");

  // One helper per network namespace, held by an abstract socket name that
  // the kernel frees when its holder dies: so the rules removed below can
  // only be those of a helper that is gone.
  const int lock_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un lock_name{};
  lock_name.sun_family = AF_UNIX;
  constexpr std::string_view lock_text = "tavro-tun-helper";
  std::memcpy(lock_name.sun_path + 1, lock_text.data(), lock_text.size());
  if (lock_fd < 0 || bind(lock_fd, reinterpret_cast<sockaddr*>(&lock_name),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lock_text.size())) != 0)
    return fail(socket_fd, "TUN mode is already on: another helper runs");

  Netlink netlink;
  if (!netlink.ok()) return fail(socket_fd, std::string("cannot open rtnetlink: ") + std::strerror(errno));
  // Rules of a helper that was killed before it could clean up.
  netlink.delete_own_rules();

  const auto parsed = clash::parse_tun_request(read_request(socket_fd));
  if (const auto* error = std::get_if<std::string>(&parsed)) return fail(socket_fd, "refused: " + *error);
  const auto& request = std::get<TunRequest>(parsed);

  Made made{&netlink};
  if (auto error = set_up(request, netlink, made); !error.empty()) {
    made.tear_down();
    return fail(socket_fd, error);
  }
  reply(socket_fd, "ok " + std::to_string(made.index) + "\n", made.tun_fd);
  wait_for_close(socket_fd, signal_fd);
  made.tear_down();
  return 0;
}

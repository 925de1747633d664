#include "tun/tun_helper_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace clash {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A directory only this user can enter, removed on return.
class PrivateDir {
 public:
  PrivateDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/tavro-tun-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The child, or minus the error. posix_spawn, not fork: the engine has threads. The helper gets none of
// the engine's descriptors beyond the standard three (it runs as root).
pid_t spawn(const std::vector<std::string>& command, const std::string& socket_path) {
  std::vector<std::string> args = command;
  args.push_back("--socket");
  args.push_back(socket_path);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Nor the engine's blocked or ignored signals: the helper (or pkexec) must
  // end on the SIGTERM of a cancelled or timed-out start.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -error;
}

constexpr const char* not_startable = "the TUN helper could not be started (is it installed?)";

std::string exit_reason(int status) {
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      // pkexec: 126 when the user dismissed or failed authentication, 127 when
      // it (or the helper) cannot be run.
      case 126:
        return "the TUN helper was not authorised";
      case 127:
        return not_startable;
      default:
        return "the TUN helper stopped with status " + std::to_string(WEXITSTATUS(status));
    }
  }
  return "the TUN helper was killed";
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool cancelled(int cancel_fd) {
  if (cancel_fd < 0) return false;
  pollfd wait{cancel_fd, POLLIN, 0};
  return poll(&wait, 1, 0) > 0;
}

// Waits for a connection, a cancel or for the child to end early. Polls the
// child because a child's exit wakes no descriptor of ours.
int accept_child(int listener, pid_t child, Clock::time_point deadline, int cancel_fd, std::string& error,
                 bool& exited) {
  for (;;) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int ready = poll(waits, cancel_fd >= 0 ? 2 : 1, std::min(remaining_ms(deadline), 100));
    if (ready > 0 && waits[1].revents) {
      error = kTunStartCancelled;
      return -1;
    }
    if (ready > 0) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      error = exit_reason(status);
      exited = true;
      return -1;
    }
    if (remaining_ms(deadline) == 0) {
      error = "the TUN helper did not answer in time";
      return -1;
    }
  }
}

void reap(pid_t pid, bool kill_first) {
  if (pid <= 0) return;
  if (kill_first) kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> tun_helper_command() {
  const char* configured = std::getenv("TAVRO_TUN_HELPER");
  const std::string path = configured && *configured ? configured : TAVRO_TUN_HELPER_PATH;
  // File capabilities live in this attribute; its presence is enough to try.
  const bool capable = getxattr(path.c_str(), "security.capability", nullptr, 0) > 0;
  if (geteuid() == 0 || capable) return {path};
  return {"pkexec", path};
}

TunDevice::TunDevice(int tun_fd, int control_fd, pid_t helper, int index)
    : tun_fd_(tun_fd), control_fd_(control_fd), helper_(helper), index_(index) {}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  if (tun_fd_ >= 0) ::close(tun_fd_);
  // Shut down, not only closed: a duplicate of the descriptor (a watcher's)
  // must not keep the helper waiting.
  if (control_fd_ >= 0) ::shutdown(control_fd_, SHUT_RDWR);
  if (control_fd_ >= 0) ::close(control_fd_);
  tun_fd_ = control_fd_ = -1;
  // The helper exits as soon as it has removed its routes and the device.
  reap(std::exchange(helper_, -1), false);
}

std::variant<std::unique_ptr<TunDevice>, std::string> start_tun_helper(const std::vector<std::string>& command,
                                                                      const TunRequest& request,
                                                                      std::chrono::milliseconds timeout,
                                                                      int cancel_fd) {
  if (command.empty()) return std::string("no TUN helper configured");
  const auto deadline = Clock::now() + timeout;
  PrivateDir dir;
  if (dir.path().empty()) return std::string("cannot create a directory for the TUN helper's socket");
  const std::string path = dir.path() + "/helper.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::string("the TUN helper's socket path is too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0 || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), 1) != 0)
    return std::string("cannot open the TUN helper's socket: ") + std::strerror(errno);

  const pid_t child = spawn(command, path);
  if (child == -ENOENT || child == -EACCES) return std::string(not_startable);
  if (child < 0) return std::string("cannot start the TUN helper: ") + std::strerror(-child);
  std::string error;
  bool exited = false;
  Fd control(accept_child(listener.get(), child, deadline, cancel_fd, error, exited));
  if (control.get() < 0) {
    if (error.empty()) error = std::string("the TUN helper did not connect: ") + std::strerror(errno);
    if (!exited) reap(child, true);
    return error;
  }
  // pkexec and "ip netns exec" both exec in place: the helper is our child.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(control.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid != child) {
    reap(child, true);
    return std::string("an unknown process connected to the TUN helper's socket");
  }

  return exchange_with_tun_helper(control.release(), child, request, deadline, cancel_fd);
}

std::variant<std::unique_ptr<TunDevice>, std::string> exchange_with_tun_helper(int control_fd, pid_t helper,
                                                                              const TunRequest& request,
                                                                              std::chrono::steady_clock::time_point deadline,
                                                                              int cancel_fd) {
  Fd control(control_fd);
  const std::string text = encode_tun_request(request);
  const bool sent = send(control.get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());

  char buffer[1024] = {};
  iovec io{buffer, sizeof buffer - 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t n = -1;
  if (sent) {
    pollfd waits[2] = {{control.get(), POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    if (poll(waits, cancel_fd >= 0 ? 2 : 1, remaining_ms(deadline)) > 0 && !waits[1].revents)
      n = recvmsg(control.get(), &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && cancelled(cancel_fd)) {
      control.reset();  // the helper sees the close and exits
      reap(helper, true);
      return std::string(kTunStartCancelled);
    }
  } else {
    // A helper that refuses at once may close before it reads the request:
    // the send fails, and its reason waits in the socket.
    n = recvmsg(control.get(), &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  }
  int tun_fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); n > 0 && c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&tun_fd, CMSG_DATA(c), sizeof(int));
  }
  Fd tun(tun_fd);
  const std::string answer = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  if (sent && answer.rfind("ok ", 0) == 0 && tun.get() >= 0) {
    const int index = std::atoi(answer.c_str() + 3);
    return std::make_unique<TunDevice>(tun.release(), control.release(), helper, index);
  }
  control.reset();  // the helper sees the close and exits
  reap(helper, n <= 0);
  if (answer.rfind("error ", 0) == 0) {
    auto reason = answer.substr(6);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return "TUN helper: " + reason;
  }
  if (!sent) return std::string("cannot send the request to the TUN helper");
  return std::string("the TUN helper gave no answer");
}

}  // namespace clash

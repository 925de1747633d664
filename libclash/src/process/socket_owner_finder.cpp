#include "process/socket_owner_finder.hpp"

#include "process/socket_diag.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

namespace clash {

namespace {

namespace ip = boost::asio::ip;

constexpr auto addresses_for = std::chrono::seconds(2);
constexpr auto info_for = std::chrono::seconds(2);
constexpr std::size_t recent_owner_count = 16;

class Dir {
 public:
  explicit Dir(DIR* dir) : dir_(dir) {}
  ~Dir() {
    if (dir_) {
      ::closedir(dir_);
    }
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

std::optional<pid_t> pid_of(const char* name) {
  if (*name < '1' || *name > '9') {
    return std::nullopt;
  }
  char* end = nullptr;
  const long value = std::strtol(name, &end, 10);
  return *end == '\0' && value > 0 ? std::optional<pid_t>(static_cast<pid_t>(value)) : std::nullopt;
}

// True when one of the process's descriptors is the socket ("socket:[inode]").
bool holds(pid_t pid, std::string_view link) {
  const auto path = "/proc/" + std::to_string(pid) + "/fd";
  const Dir dir(::opendir(path.c_str()));
  if (!dir.get()) {
    return false;
  }
  std::array<char, 64> target;
  while (const auto* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    const auto n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target.data(), target.size());
    if (n == static_cast<ssize_t>(link.size()) && std::string_view(target.data(), link.size()) == link) {
      return true;
    }
  }
  return false;
}

std::vector<ip::address> interface_addresses() {
  std::vector<ip::address> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return out;
  }
  for (const auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) {
      continue;
    }
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &a->sin_addr, bytes.size());
      out.emplace_back(ip::address_v4(bytes));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &a->sin6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes, a->sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool same_host(const ip::address& a, const ip::address& b) {
  // Link-local addresses compare without their scope: the connection's copy may lack it.
  if (a.is_v6() && b.is_v6()) {
    return a.to_v6().to_bytes() == b.to_v6().to_bytes();
  }
  return a == b;
}

}  // namespace

bool SocketOwnerFinder::is_local(const ip::address& address) {
  const auto a = unmapped(address);
  if (a.is_loopback()) {
    return true;
  }
  if (a.is_unspecified()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (local_addresses_at_ == Clock::time_point{} || now - local_addresses_at_ > addresses_for) {
    local_addresses_ = interface_addresses();
    local_addresses_at_ = now;
  }
  return std::any_of(local_addresses_.begin(), local_addresses_.end(),
                     [&](const ip::address& mine) { return same_host(mine, a); });
}

std::optional<ProcessInfo> SocketOwnerFinder::find(Network network, const ip::address& src_ip, std::uint16_t src_port,
                                                   std::span<const std::uint16_t> inbound_ports) {
  if (src_port == 0 || !is_local(src_ip)) {
    return std::nullopt;
  }
  std::optional<DiagSocket> socket;
  if (network == Network::udp) {
    socket = find_udp_socket(src_ip, src_port);
  } else {
    // A program here reaches our listener at the address it connects from,
    // or at the loopback address.
    const auto src = unmapped(src_ip);
    std::vector<ip::address> peers{src};
    const ip::address loopback = src.is_v4() ? ip::address(ip::address_v4::loopback())
                                             : ip::address(ip::address_v6::loopback());
    if (src != loopback) {
      peers.push_back(loopback);
    }
    for (std::size_t i = 0; i < inbound_ports.size() && !socket; ++i) {
      const auto port = inbound_ports[i];
      if (port == 0 || std::find(inbound_ports.begin(), inbound_ports.begin() + i, port) != inbound_ports.begin() + i) {
        continue;
      }
      for (const auto& peer : peers) {
        if ((socket = find_tcp_socket(src, src_port, peer, port))) {
          break;
        }
      }
    }
  }
  if (!socket) {
    return std::nullopt;
  }
  const auto pid = owner_of(socket->inode, socket->uid);
  if (!pid) {
    return std::nullopt;
  }
  remember_owner(*pid);
  return info_of(*pid);
}

std::optional<pid_t> SocketOwnerFinder::owner_of(std::uint64_t inode, uid_t uid) {
  const auto link = "socket:[" + std::to_string(inode) + "]";
  // This process last: with many connections open it holds the most
  // descriptors by far, and its own connections through itself are rare.
  const auto self = ::getpid();
  std::vector<pid_t> recent;
  {
    std::lock_guard lock(mutex_);
    recent.assign(recent_owners_.begin(), recent_owners_.end());
  }
  for (const auto pid : recent) {
    if (pid != self && holds(pid, link)) {
      return pid;
    }
  }
  // The socket's owner first: its processes are few on a shared machine. A
  // process that cannot be dumped shows root as owner, so the rest follow.
  std::vector<pid_t> others;
  const Dir proc(::opendir("/proc"));
  if (!proc.get()) {
    return std::nullopt;
  }
  while (const auto* entry = ::readdir(proc.get())) {
    const auto pid = pid_of(entry->d_name);
    if (!pid || *pid == self || std::find(recent.begin(), recent.end(), *pid) != recent.end()) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(proc.get()), entry->d_name, &st, 0) != 0) {
      continue;
    }
    if (st.st_uid != uid) {
      others.push_back(*pid);
      continue;
    }
    if (holds(*pid, link)) {
      return pid;
    }
  }
  for (const auto pid : others) {
    if (holds(pid, link)) {
      return pid;
    }
  }
  return holds(self, link) ? std::optional<pid_t>(self) : std::nullopt;
}

void SocketOwnerFinder::remember_owner(pid_t pid) {
  if (pid == ::getpid()) {
    return;
  }
  std::lock_guard lock(mutex_);
  if (const auto it = std::find(recent_owners_.begin(), recent_owners_.end(), pid); it != recent_owners_.end()) {
    recent_owners_.erase(it);
  }
  recent_owners_.push_front(pid);
  if (recent_owners_.size() > recent_owner_count) {
    recent_owners_.pop_back();
  }
}

ProcessInfo SocketOwnerFinder::info_of(pid_t pid) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (const auto it = infos_.find(pid); it != infos_.end() && now - it->second.at <= info_for) {
      return it->second.info;
    }
  }
  ProcessInfo info;
  info.pid = pid;
  const auto base = "/proc/" + std::to_string(pid);
  std::array<char, 4096> target;
  if (const auto n = ::readlink((base + "/exe").c_str(), target.data(), target.size()); n > 0 &&
                                                                                     n < static_cast<ssize_t>(target.size())) {
    info.path.assign(target.data(), static_cast<std::size_t>(n));
    // A program replaced on disk while it runs (an upgrade) still names its old file.
    constexpr std::string_view deleted = " (deleted)";
    if (info.path.ends_with(deleted)) {
      info.path.resize(info.path.size() - deleted.size());
    }
    info.name = info.path.substr(info.path.rfind('/') + 1);
  }
  if (info.name.empty()) {
    std::ifstream comm(base + "/comm");
    std::getline(comm, info.name);
  }
  std::lock_guard lock(mutex_);
  if (infos_.size() > 1024) {
    std::erase_if(infos_, [&](const auto& e) { return now - e.second.at > info_for; });
    if (infos_.size() > 1024) {
      infos_.clear();
    }
  }
  infos_[pid] = CachedInfo{info, now};
  return info;
}

}  // namespace clash

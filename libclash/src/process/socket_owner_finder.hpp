#pragma once

// The program behind a connection from this machine, on Linux: the kernel's
// socket diagnostics (netlink sock_diag) give the client socket's inode, a
// scan of /proc/*/fd the process holding it, /proc/PID/exe its program.
// Addresses that are not this machine's are never looked up. Safe to call
// from several threads at once; blocking but short (no network waits).

#include "net/connection_metadata.hpp"

#include <sys/types.h>

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace clash {

struct ProcessInfo {
  pid_t pid = 0;
  std::string name;  // the file name of the executable (the command name when that cannot be read)
  std::string path;  // the executable; empty when it cannot be read
};

class SocketOwnerFinder {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing when the address is another host's, the socket is gone or its
  // process cannot be seen (another PID namespace, no permission).
  // inbound_ports: the ports a TCP client's socket may be connected to (our
  // listeners'); a TCP connection to any other port is never found.
  std::optional<ProcessInfo> find(Network network, const boost::asio::ip::address& src_ip, std::uint16_t src_port,
                                  std::span<const std::uint16_t> inbound_ports = {});

  bool is_local(const boost::asio::ip::address& address);

 private:
  std::optional<pid_t> owner_of(std::uint64_t inode, uid_t uid);
  ProcessInfo info_of(pid_t pid);
  void remember_owner(pid_t pid);

  std::mutex mutex_;
  // Short-lived: interfaces come and go, process IDs are reused.
  std::vector<boost::asio::ip::address> local_addresses_;
  Clock::time_point local_addresses_at_{};
  struct CachedInfo {
    ProcessInfo info;
    Clock::time_point at;
  };
  std::unordered_map<pid_t, CachedInfo> infos_;
  std::deque<pid_t> recent_owners_;  // programs that opened connections lately: searched first
};

}  // namespace clash

#pragma once

// Peers and clients as child processes: started with arguments, stopped and
// reaped when the test ends. A missing program fails the test by name.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace clash::test {

// Throws std::runtime_error naming the program when it is not installed.
std::string find_program(const std::string& name);

class PeerProcess {
 public:
  PeerProcess(const std::string& program, std::vector<std::string> args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct RunResult {
  int status = -1;  // exit status, -1 when killed or not started
  std::string out;
};

// Runs to completion (killed after the time-out), capturing stdout.
RunResult run(const std::string& program, std::vector<std::string> args,
              std::chrono::milliseconds timeout = std::chrono::seconds(20));

// curl through a SOCKS5 port on loopback, names resolved by the proxy, at most
// ten seconds; `extra` goes before the address.
RunResult curl_via_socks5(std::uint16_t port, const std::string& url, std::vector<std::string> extra = {});

// The threads this process runs right now; to see that none are left behind.
std::size_t thread_count();
// The descriptors this process holds open right now.
std::size_t open_descriptors();

// A loopback port no other test process or kernel choice can take before
// the caller binds it (see loopback_port.hpp).
std::uint16_t free_port();
// A blocking TCP socket connected to 127.0.0.1:port; -1 when the connect fails.
int connect_loopback(std::uint16_t port);
// True once something accepts on 127.0.0.1:port.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A fresh directory under the system temp dir, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace clash::test

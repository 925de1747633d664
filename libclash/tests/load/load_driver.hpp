#pragma once

// Many SOCKS5 tunnels through a proxy port at once to a local echo origin,
// every byte checked on its way back. Shared by the quick ctest run and the
// full-size soak program.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clash::load {

namespace asio = boost::asio;

// Echoes every byte back and half-closes after the client has.
class EchoOrigin {
 public:
  explicit EchoOrigin(std::size_t threads = 2);
  ~EchoOrigin();
  EchoOrigin(const EchoOrigin&) = delete;
  EchoOrigin& operator=(const EchoOrigin&) = delete;
  std::uint16_t port() const { return port_; }
  std::size_t open_connections() const { return open_.load(); }

 private:
  asio::io_context io_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> open_{0};
  std::vector<std::thread> threads_;
};

struct TransferReport {
  std::size_t tunnels = 0;
  std::size_t failed = 0;
  std::uint64_t bytes = 0;  // echoed back and checked
  double seconds = 0;
  std::string first_error;
};

class LoadClient {
 public:
  explicit LoadClient(std::uint16_t proxy_port, std::size_t threads = 4);
  ~LoadClient();
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  // Opens count tunnels to 127.0.0.1:target_port and holds them; a handful
  // dial at a time so the listen backlog is never the bottleneck.
  TransferReport open(std::size_t count, std::uint16_t target_port);
  // Every held tunnel sends bytes more and reads them back at the same time;
  // with finish it then half-closes and expects the echo's end, and the
  // tunnel is closed.
  TransferReport transfer(std::uint64_t bytes, bool finish);
  std::size_t held() const;
  void close_all();
  // How long one transfer may take before its tunnel counts as failed.
  void set_transfer_timeout(std::chrono::milliseconds timeout) { transfer_timeout_ = timeout; }

  struct Tunnel;

 private:
  asio::io_context io_;
  std::uint16_t proxy_port_;
  std::chrono::milliseconds transfer_timeout_{std::chrono::seconds(120)};
  std::vector<std::unique_ptr<Tunnel>> tunnels_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Whether this build runs under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRO_UNDER_ASAN 1
#endif
#endif
#ifdef TAVRO_UNDER_ASAN
inline constexpr bool under_asan = true;
#else
inline constexpr bool under_asan = false;
#endif

// Resident set size of this process in bytes.
std::uint64_t resident_bytes();
// Heap bytes handed out and not yet freed: malloc's figure, or under
// AddressSanitizer its allocator's, which leaves the quarantine of freed
// blocks out.
std::uint64_t heap_in_use_bytes();
// Raises the descriptor limit (the hard one too when allowed); the soft limit after.
std::uint64_t raise_descriptor_limit(std::uint64_t wanted);

// A minimal HTTP/1.1 exchange with a controller on 127.0.0.1; the status or -1.
int http_request(std::uint16_t port, const std::string& method, const std::string& target,
                 const std::string& body = {});

}  // namespace clash::load

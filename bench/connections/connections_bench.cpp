// Short and idle SOCKS5 connections through each contender.
//
//   bench_connections [--rounds N] [--lanes L] [--first-byte-only 1] ORIGIN_PORT NAME:SOCKS_PORT:PID [NAME:SOCKS_PORT:PID...]
//
// The origin must listen on 127.L.2.1 up to 127.L.2.((rounds + 2) * contenders + 1)
// (L default 0).
// For each contender: 20,000 connections at a concurrency of 200, each a
// SOCKS5 CONNECT to the origin, one GET of a 1 KiB file, the answer, close,
// N rounds (default 3) taking turns with the other contenders, the best
// round counting (the machine is shared: the best is the least disturbed);
// then 5,000 connections held open and idle through it, and the RSS of the
// contender's process while they are. Prints the figures and the ratios to
// the first contender, with the CPU time the contender's process spent per
// short connection (from /proc/PID/stat, all rounds) and, when perf is
// installed, the system calls its threads made per short connection. Last,
// 1,000 new connections one at a time through each, a 100-byte request each:
// the median time to the answer's first byte, less the same straight to the
// origin, the contenders taking turns in blocks of 100. --first-byte-only 1
// runs only that last part (quick, for profiling).

#include "../process_cpu.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr int one = 1;

struct Contender {
  std::string name;
  std::uint16_t port;
  int pid;
  double per_second = 0;
  long failures = 0;
  long rss_kib = 0;
  long rss_before_kib = 0;
  double cpu_seconds = 0;  // over every short round
  long syscalls = -1;      // the same, -1 without perf
  long connections = 0;
  double first_byte_us = 0;  // p50, sequential new connections
};

// Counts a process's system calls with perf while it lives; count() stops it.
class SyscallCounter {
 public:
  explicit SyscallCounter(int pid) : out_("/tmp/bench-connections-perf." + std::to_string(getpid())) {
    const std::string target = std::to_string(pid);
    perf_ = fork();
    if (perf_ == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("perf", "perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter", "-p", target.c_str(), "-o", out_.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached before the first connection
  }
  // -1 when perf is missing or failed.
  long count() {
    if (perf_ <= 0) return -1;
    kill(perf_, SIGINT);
    int status = 0;
    waitpid(perf_, &status, 0);
    std::ifstream in(out_);
    std::string line;
    long n = -1;
    while (std::getline(in, line))
      if (line.find("raw_syscalls:sys_enter") != std::string::npos) n = std::atol(line.c_str());
    std::remove(out_.c_str());
    return n;
  }

 private:
  std::string out_;
  pid_t perf_ = -1;
};

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Each batch of connections (a contender's round, its idle set) comes from
// and goes to loopback addresses of its own, 127.L.1.N and 127.L.2.N: 20,000
// connections leave as many TIME_WAIT entries, and a batch sharing their
// address pairs would spend its time in the kernel hunting for a free port,
// timing the order of the runs instead of the contender. L differs per run,
// so runs back to back do not meet each other's either.
struct Lane {
  unsigned char base;  // L
  unsigned char slot;  // 1..250
  asio::ip::address_v4 source() const { return asio::ip::address_v4({127, base, 1, slot}); }
  std::array<unsigned char, 4> target() const { return {127, base, 2, slot}; }
};

// SOCKS5 CONNECT to the lane's origin address; true when the tunnel is open.
asio::awaitable<bool> connect_through(tcp::socket& s, std::uint16_t proxy, std::uint16_t origin, Lane lane) {
  error_code bind_ec;
  s.open(tcp::v4(), bind_ec);
  // The port is picked at connect time, per destination, not at bind.
  if (!bind_ec) ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (!bind_ec) s.bind({lane.source(), 0}, bind_ec);
  if (bind_ec) co_return false;
  auto [ec] = co_await s.async_connect({asio::ip::address_v4::loopback(), proxy}, use_tuple);
  if (ec) co_return false;
  s.set_option(tcp::no_delay(true));
  const unsigned char hello[] = {5, 1, 0};
  if (auto [e, n] = co_await asio::async_write(s, asio::buffer(hello), use_tuple); e) co_return false;
  unsigned char choice[2];
  if (auto [e, n] = co_await asio::async_read(s, asio::buffer(choice), use_tuple); e || choice[1] != 0) co_return false;
  const auto to = lane.target();
  const unsigned char request[] = {5, 1, 0, 1, to[0], to[1], to[2], to[3], static_cast<unsigned char>(origin >> 8),
                                   static_cast<unsigned char>(origin & 0xff)};
  if (auto [e, n] = co_await asio::async_write(s, asio::buffer(request), use_tuple); e) co_return false;
  unsigned char reply[10];
  if (auto [e, n] = co_await asio::async_read(s, asio::buffer(reply), use_tuple); e || reply[1] != 0) co_return false;
  co_return true;
}

asio::awaitable<void> short_worker(std::uint16_t proxy, std::uint16_t origin, Lane lane, std::atomic<int>& left,
                                   std::atomic<long>& failures) {
  auto ex = co_await asio::this_coro::executor;
  const std::string get = "GET /1k HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<char> buf(4096);
  while (left.fetch_sub(1) > 0) {
    tcp::socket s(ex);
    bool ok = co_await connect_through(s, proxy, origin, lane);
    if (ok) {
      auto [e, n] = co_await asio::async_write(s, asio::buffer(get), use_tuple);
      ok = !e;
      // Done at the end of the 1 KiB body: waiting for the close would time
      // each contender's half-close policy, not its work.
      std::string answer;
      bool complete = false;
      while (ok && !complete) {
        auto [re, rn] = co_await s.async_read_some(asio::buffer(buf), use_tuple);
        answer.append(buf.data(), rn);
        const auto head = answer.find("\r\n\r\n");
        complete = head != std::string::npos && answer.size() >= head + 4 + 1024;
        if (re) break;
      }
      ok = ok && complete;
    }
    if (!ok) failures.fetch_add(1);
  }
}

void run_short(Contender& c, std::uint16_t origin, Lane lane) {
  // Four client threads, so the client is not what is measured.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::atomic<int> left{20000};
  std::atomic<long> failures{0};
  for (int t = 0; t < 4; ++t) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    for (int i = 0; i < 50; ++i) asio::co_spawn(*ios.back(), short_worker(c.port, origin, lane, left, failures), asio::detached);
  }
  SyscallCounter calls(c.pid);
  const double cpu_before = process_cpu_seconds(c.pid);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.cpu_seconds += process_cpu_seconds(c.pid) - cpu_before;
  c.connections += 20000;
  const long n = calls.count();
  if (n >= 0) c.syscalls = std::max(0L, c.syscalls) + n;
  c.per_second = std::max(c.per_second, 20000 / secs);
  if (std::getenv("BENCH_VERBOSE")) std::fprintf(stderr, "%s round: %.0f conn/s\n", c.name.c_str(), 20000 / secs);
  c.failures += failures.load();
}

// One new connection at a time, each sending one 100-byte request: the
// median time from connect() to the answer's first byte. direct (port 0)
// goes to the origin itself, the figure the others are set against. The
// targets take turns in blocks of 100, so a busy spell on the shared machine
// falls on all of them alike (one at a time, a process would meet every
// connection cold: that times the machine's caches, not the contender).
struct FirstByteTarget {
  std::uint16_t proxy;  // 0: straight to the origin
  Lane lane;
  std::vector<double> times;
};

asio::awaitable<void> first_byte_once(asio::io_context& io, FirstByteTarget& t, std::uint16_t origin,
                                      const std::string& get) {
  char byte[4096];
  tcp::socket s(io);
  const auto start = std::chrono::steady_clock::now();
  if (t.proxy == 0) {
    error_code ec;
    s.open(tcp::v4(), ec);
    ::setsockopt(s.native_handle(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    s.bind({t.lane.source(), 0}, ec);
    auto [cec] = co_await s.async_connect({asio::ip::address_v4(t.lane.target()), origin}, use_tuple);
    if (cec) co_return;
    s.set_option(tcp::no_delay(true));
  } else if (!co_await connect_through(s, t.proxy, origin, t.lane)) {
    co_return;
  }
  if (auto [e, n] = co_await asio::async_write(s, asio::buffer(get), use_tuple); e) co_return;
  auto [re, rn] = co_await s.async_read_some(asio::buffer(byte), use_tuple);
  if (re || rn == 0) co_return;
  t.times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
}

// p50 per target, in microseconds (0 when none succeeded).
std::vector<double> first_byte_p50(std::vector<FirstByteTarget> targets, std::uint16_t origin) {
  constexpr int count = 1000;
  constexpr int block_size = 100;
  std::string get = "GET /1k HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Pad: ";
  get += std::string(100 - get.size() - 4, 'x') + "\r\n\r\n";
  asio::io_context io(1);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int block = 0; block < count / block_size; ++block)
      for (auto& t : targets)
        for (int i = 0; i < block_size; ++i) co_await first_byte_once(io, t, origin, get);
  }, asio::detached);
  io.run();
  std::vector<double> p50;
  for (auto& t : targets) {
    if (t.times.empty()) {
      p50.push_back(0);
      continue;
    }
    std::nth_element(t.times.begin(), t.times.begin() + static_cast<std::ptrdiff_t>(t.times.size() / 2), t.times.end());
    p50.push_back(t.times[t.times.size() / 2]);
  }
  return p50;
}

void run_idle(Contender& c, std::uint16_t origin, Lane lane) {
  asio::io_context io;
  std::vector<tcp::socket> held;
  held.reserve(5000);
  c.rss_before_kib = rss_kib(c.pid);
  std::atomic<int> open{0};
  for (int i = 0; i < 5000; ++i) held.emplace_back(io);
  for (auto& s : held) {
    asio::co_spawn(io, [&s, &c, origin, lane, &open]() -> asio::awaitable<void> {
      if (co_await connect_through(s, c.port, origin, lane)) open.fetch_add(1);
    }, asio::detached);
  }
  io.run();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // let the contender settle
  c.rss_kib = rss_kib(c.pid);
  if (open.load() != 5000) std::fprintf(stderr, "%s: only %d idle connections opened\n", c.name.c_str(), open.load());
}

int main(int argc, char** argv) {
  int rounds = 3;
  unsigned char lanes = 0;
  bool first_byte_only = false;
  int first_arg = 1;
  while (argc - first_arg > 2 && std::string(argv[first_arg]).rfind("--", 0) == 0) {
    const std::string flag = argv[first_arg];
    const int value = std::stoi(argv[first_arg + 1]);
    if (flag == "--rounds") rounds = std::max(1, value);
    else if (flag == "--lanes") lanes = static_cast<unsigned char>(value);
    else if (flag == "--first-byte-only") first_byte_only = value != 0;
    first_arg += 2;
  }
  if (argc - first_arg < 2) {
    std::fprintf(stderr, "usage: bench_connections [--rounds N] [--lanes L] ORIGIN_PORT NAME:SOCKS_PORT:PID...\n");
    return 2;
  }
  const auto origin = static_cast<std::uint16_t>(std::stoi(argv[first_arg]));
  std::vector<Contender> contenders;
  for (int i = first_arg + 1; i < argc; ++i) {
    const std::string spec = argv[i];
    const auto a = spec.find(':'), b = spec.rfind(':');
    contenders.push_back({spec.substr(0, a), static_cast<std::uint16_t>(std::stoi(spec.substr(a + 1, b - a - 1))),
                          std::stoi(spec.substr(b + 1))});
  }
  if ((rounds + 2) * contenders.size() + 1 > 250) {
    std::fprintf(stderr, "bench_connections: too many rounds for the loopback lanes\n");
    return 2;
  }
  unsigned char slot = 0;
  if (!first_byte_only) {
    for (int r = 0; r < rounds; ++r)
      for (auto& c : contenders) run_short(c, origin, Lane{lanes, ++slot});
    for (auto& c : contenders) run_idle(c, origin, Lane{lanes, ++slot});
  } else {
    slot = static_cast<unsigned char>(rounds * contenders.size() + contenders.size());
  }
  std::vector<FirstByteTarget> targets{{0, Lane{lanes, ++slot}, {}}};
  for (auto& c : contenders) targets.push_back({c.port, Lane{lanes, ++slot}, {}});
  const auto p50 = first_byte_p50(std::move(targets), origin);
  const double direct_us = p50[0];
  for (std::size_t i = 0; i < contenders.size(); ++i) contenders[i].first_byte_us = p50[i + 1] - direct_us;
  std::printf("first byte, direct: %.0f us (p50 of 1,000 sequential new connections, 100-byte request)\n", direct_us);
  std::printf("%-12s %12s %9s %9s %16s %9s %10s %9s %10s %9s %12s\n", "contender", "best conn/s", "failed", "ratio",
              "RSS idle 5000", "ratio", "CPU us/con", "ratio", "calls/con", "ratio", "1st byte +us");
  const auto& first = contenders.front();
  const auto per_conn = [](const Contender& c, double total) { return c.connections ? total / c.connections : 0.0; };
  for (const auto& c : contenders) {
    const double us = per_conn(c, c.cpu_seconds * 1e6), first_us = per_conn(first, first.cpu_seconds * 1e6);
    const double calls = per_conn(c, static_cast<double>(c.syscalls));
    const double first_calls = per_conn(first, static_cast<double>(first.syscalls));
    std::printf("%-12s %12.0f %9ld %9.2f %13ld KiB %9.2f %10.0f %9.2f %10.1f %9.2f %12.0f\n", c.name.c_str(), c.per_second,
                c.failures, c.per_second / first.per_second, c.rss_kib,
                static_cast<double>(c.rss_kib) / first.rss_kib, us, first_us > 0 ? us / first_us : 0.0,
                c.syscalls >= 0 ? calls : -1.0, first_calls > 0 && c.syscalls >= 0 ? calls / first_calls : 0.0,
                c.first_byte_us);
  }
  return 0;
}

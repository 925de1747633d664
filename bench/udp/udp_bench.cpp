// Round trips of small datagrams through SOCKS5 UDP ASSOCIATE.
//
//   bench_udp [--rounds N] [--seconds S] [--in-flight A,B,...] ORIGIN_PORT NAME:SOCKS_PORT:PID...
//
// ORIGIN_PORT is a UDP echo on 127.0.0.1 (bench_udp_echo). A contender with
// SOCKS_PORT 0 is the origin itself, straight (the direct row). For each
// in-flight count (default 1 and 32): each contender in turn, N rounds
// (default 3) of S seconds (default 2), the best round counting (the machine
// is shared: the best is the least disturbed). A round opens one
// association, keeps that many 64-byte datagrams in flight to the origin and
// counts the answers; a datagram lost on the way is replaced after 20 ms of
// silence. The CPU a contender's process spent per round trip is read from
// /proc/PID/stat over every round. Ratios are to the contender named v2ray
// and to direct.

#include "../process_cpu.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t payload_size = 64;
constexpr int batch = 64;

struct Contender {
  std::string name;
  std::uint16_t port = 0;  // 0: straight to the origin
  int pid = 0;
  double best_per_second = 0;
  double cpu_seconds = 0;  // over every round
  double trips = 0;        // over every round
  double cores = 0;        // in the best round
  long lost = 0;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool read_exactly(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const auto n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// UDP ASSOCIATE on a new control connection: the control socket (kept open
// while the association is used) and the relay's address.
std::optional<std::pair<int, sockaddr_in>> associate(std::uint16_t socks_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  auto server = loopback(socks_port);
  const std::uint8_t hello[] = {5, 1, 0};
  const std::uint8_t request[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};  // from an address not known yet
  std::uint8_t choice[2], head[4];
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
      ::write(fd, hello, sizeof hello) != sizeof hello || !read_exactly(fd, choice, 2) || choice[1] != 0 ||
      ::write(fd, request, sizeof request) != sizeof request || !read_exactly(fd, head, 4) || head[1] != 0 ||
      head[3] != 1) {
    ::close(fd);
    return std::nullopt;
  }
  std::uint8_t bound[6];
  if (!read_exactly(fd, bound, 6)) {
    ::close(fd);
    return std::nullopt;
  }
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  std::memcpy(&relay.sin_addr, bound, 4);
  std::memcpy(&relay.sin_port, bound + 4, 2);
  if (relay.sin_addr.s_addr == 0) relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return std::pair{fd, relay};
}

struct Round {
  double per_second = 0;
  double trips = 0;
  double cpu = 0;
  double seconds = 0;
  long lost = 0;
};

std::optional<Round> run_round(const Contender& c, std::uint16_t origin_port, int in_flight, double seconds) {
  int control = -1;
  auto target = loopback(origin_port);
  std::vector<std::uint8_t> packet;
  if (c.port != 0) {
    auto opened = associate(c.port);
    if (!opened) return std::nullopt;
    control = opened->first;
    target = opened->second;
    // RSV RSV FRAG, then the origin as an IPv4 address.
    packet = {0, 0, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(origin_port >> 8),
              static_cast<std::uint8_t>(origin_port & 0xff)};
  }
  const std::size_t expected = packet.size() + payload_size;
  packet.resize(expected, 'x');

  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  auto local = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);

  std::array<iovec, batch> out_iov{};
  std::array<mmsghdr, batch> out{};
  for (int i = 0; i < batch; ++i) {
    out_iov[i] = {packet.data(), packet.size()};
    out[i].msg_hdr.msg_iov = &out_iov[i];
    out[i].msg_hdr.msg_iovlen = 1;
  }
  static std::array<std::array<char, 2048>, batch> buffers;
  std::array<iovec, batch> in_iov{};
  std::array<mmsghdr, batch> in{};
  auto send = [&](int count) {
    for (int sent = 0; sent < count;) {
      const int n = ::sendmmsg(fd, out.data(), static_cast<unsigned>(std::min(count - sent, batch)), 0);
      if (n <= 0) return sent;
      sent += n;
    }
    return count;
  };

  Round r;
  int outstanding = send(in_flight);
  const auto warm_up = Clock::now() + std::chrono::milliseconds(200);
  bool counting = false;
  Clock::time_point start, end;
  double cpu0 = 0;
  long trips = 0;
  for (;;) {
    const auto now = Clock::now();
    if (!counting && now >= warm_up) {
      counting = true;
      trips = 0;
      r.lost = 0;
      cpu0 = process_cpu_seconds(c.pid);
      start = now;
      end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    if (counting && now >= end) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) == 0) {
      // What is still out is lost: send the window again.
      r.lost += outstanding;
      if (r.lost > 1000 && trips == 0) break;
      outstanding = send(in_flight);
      continue;
    }
    for (int i = 0; i < batch; ++i) {
      in_iov[i] = {buffers[i].data(), buffers[i].size()};
      in[i].msg_hdr = {};
      in[i].msg_hdr.msg_iov = &in_iov[i];
      in[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, in.data(), batch, MSG_DONTWAIT, nullptr);
    if (n <= 0) continue;
    int answered = 0;
    for (int i = 0; i < n; ++i)
      if (in[i].msg_len == expected || (c.port != 0 && in[i].msg_len >= payload_size + 10)) ++answered;
    trips += answered;
    outstanding = std::max(0, outstanding - answered);
    outstanding += send(in_flight - outstanding);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpu = process_cpu_seconds(c.pid) - cpu0;
  r.trips = static_cast<double>(trips);
  r.per_second = r.seconds > 0 ? r.trips / r.seconds : 0;
  ::close(fd);
  if (control >= 0) ::close(control);
  if (trips == 0) return std::nullopt;
  return r;
}

std::string ratio(double a, double b) {
  if (a <= 0 || b <= 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

std::vector<int> parse_counts(const char* text) {
  std::vector<int> counts;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) counts.push_back(std::atoi(item.c_str()));
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  double seconds = 2;
  std::vector<int> counts = {1, 32};
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (option == "--in-flight") counts = parse_counts(argv[i + 1]);
    else break;
  }
  if (argc - i < 2) {
    std::fprintf(stderr,
                 "usage: bench_udp [--rounds N] [--seconds S] [--in-flight A,B] ORIGIN_PORT NAME:SOCKS_PORT:PID...\n");
    return 2;
  }
  const auto origin_port = static_cast<std::uint16_t>(std::atoi(argv[i++]));
  std::vector<Contender> base;
  for (; i < argc; ++i) {
    std::stringstream in(argv[i]);
    Contender c;
    std::string port, pid;
    std::getline(in, c.name, ':');
    std::getline(in, port, ':');
    std::getline(in, pid, ':');
    c.port = static_cast<std::uint16_t>(std::atoi(port.c_str()));
    c.pid = std::atoi(pid.c_str());
    base.push_back(c);
  }

  for (const int in_flight : counts) {
    auto contenders = base;
    for (int round = 0; round < rounds; ++round) {
      for (auto& c : contenders) {
        const auto r = run_round(c, origin_port, in_flight, seconds);
        if (!r) {
          std::fprintf(stderr, "bench_udp: %s answered nothing (%d in flight)\n", c.name.c_str(), in_flight);
          continue;
        }
        if (std::getenv("BENCH_VERBOSE"))
          std::printf("  round %d %-10s %10.0f trips/s, %.2f cores, %ld lost\n", round + 1, c.name.c_str(),
                      r->per_second, r->cpu / r->seconds, r->lost);
        c.trips += r->trips;
        c.cpu_seconds += r->cpu;
        c.lost += r->lost;
        if (r->per_second > c.best_per_second) {
          c.best_per_second = r->per_second;
          c.cores = r->cpu / r->seconds;
        }
      }
    }
    double v2ray = 0, direct = 0, v2ray_us = 0;
    for (const auto& c : contenders) {
      if (c.name == "v2ray") {
        v2ray = c.best_per_second;
        v2ray_us = c.trips > 0 ? 1e6 * c.cpu_seconds / c.trips : 0;
      }
      if (c.port == 0) direct = c.best_per_second;
    }
    std::printf("\n%d in flight, 64-byte datagrams (best of %d rounds of %.0f s)\n", in_flight, rounds, seconds);
    std::printf("%-12s %12s %8s %8s %12s %8s %7s %7s\n", "contender", "trips/s", "/ v2ray", "/ direct", "CPU us/trip",
                "/ v2ray", "cores", "lost");
    for (const auto& c : contenders) {
      const double us = c.trips > 0 ? 1e6 * c.cpu_seconds / c.trips : 0;
      if (c.port == 0)
        std::printf("%-12s %12.0f %8s %8s %12s %8s %7s %7ld\n", c.name.c_str(), c.best_per_second,
                    ratio(c.best_per_second, v2ray).c_str(), "1.00", "-", "-", "-", c.lost);
      else
        std::printf("%-12s %12.0f %8s %8s %12.2f %8s %7.2f %7ld\n", c.name.c_str(), c.best_per_second,
                    ratio(c.best_per_second, v2ray).c_str(), ratio(c.best_per_second, direct).c_str(), us,
                    ratio(us, v2ray_us).c_str(), c.cores, c.lost);
    }
  }
  return 0;
}

#pragma once

// Steers new connections between a port's per-worker acceptors. While its
// worker has little to do, an acceptor asks the kernel (SO_INCOMING_CPU) for
// the connections whose handshake ran on "its" CPU, so one client's
// connections one after another meet the same warm thread instead of a
// random sleeping one; once the worker is busy it withdraws, and the kernel
// spreads those connections over all workers again. A kernel without the
// option ignores it: the spread is the same as before.

#include <cstddef>

namespace clash {

class IncomingCpuHint {
 public:
  // Sessions at or below which a worker asks for its CPU's connections, and
  // above which it lets them go. The gap keeps a worker near the edge from
  // switching on every connection.
  static constexpr std::size_t quiet = 2;
  static constexpr std::size_t busy = 4;

  IncomingCpuHint(int socket, int cpu) : socket_(socket), cpu_(cpu) {}

  // After each accept, with the sessions the worker now holds.
  void update(std::size_t active);
  bool asking() const { return asking_; }

 private:
  int socket_;
  int cpu_;
  bool asking_ = false;
  bool first_ = true;
};

}  // namespace clash

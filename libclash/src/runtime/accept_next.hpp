#pragma once

#include "runtime/io_pool.hpp"
#include "runtime/session_set.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace clash {

struct Accepted {
  asio::io_context::executor_type executor;  // the socket's; its context runs on one thread
  asio::ip::tcp::socket socket;
  asio::ip::tcp::endpoint peer;
};

// What one accept loop does when descriptors run short. A connection that
// would leave fewer than the headroom free is accepted and closed at once:
// open tunnels still need descriptors (a splice pipe each time data flows, a
// new upstream on keep-alive, a DNS query), and a client waiting in the
// backlog for a session that cannot start only holds on longer. With none
// left at all, a spare descriptor is let go for a moment so the waiting
// connections can still be accepted and closed.
class DescriptorReserve {
 public:
  // keep_headroom false: accept up to the last descriptor (the controller,
  // which must stay reachable to put things right). report is called when
  // connections start being closed, again only after one was let in.
  explicit DescriptorReserve(bool keep_headroom, std::function<void()> report = {});
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Descriptors kept free under a soft limit of limit.
  static std::size_t headroom(std::size_t limit);
  // Whether the accepted descriptor may be kept: it lies below the headroom
  // and a number in the headroom is still free (Linux hands out the lowest
  // free number, so a low one may be a hole in an otherwise full table).
  bool admits(int descriptor);
  // Accepts and closes what waits on acceptor, with the spare's room.
  void shed_waiting(asio::ip::tcp::acceptor& acceptor);

 private:
  // Whether a number in the headroom is free, under the limit last read or
  // read now.
  bool has_room(int descriptor, bool read_limit);
  void shed();
  bool keep_headroom_;
  std::uint64_t known_limit_ = 0;  // 0: not read yet, or none
  std::function<void()> report_;
  bool shedding_ = false;
  int spare_ = -1;
};

// The next connection, accepted onto io (or the pool's next worker); none once the acceptor
// is closed. Other failures (out of descriptors or similar) pause briefly and
// try again instead of spinning.
asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, asio::io_context& io,
                                                     DescriptorReserve& reserve);
// The same, onto the pool's next worker.
asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, IoPool& pool,
                                                     DescriptorReserve& reserve);

}  // namespace clash

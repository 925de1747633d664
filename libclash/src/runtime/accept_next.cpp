#include "runtime/accept_next.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace clash {

namespace {

template <class Pick>
asio::awaitable<std::optional<Accepted>> accept_onto(asio::ip::tcp::acceptor& acceptor, Pick pick,
                                                     DescriptorReserve& reserve) {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    asio::io_context& io = pick();
    asio::ip::tcp::endpoint peer;  // filled by accept(2) itself: no getpeername later
    auto [ec, socket] = co_await acceptor.async_accept(io, peer, use_tuple);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return std::nullopt;
    if (!ec) {
      if (reserve.admits(socket.native_handle())) co_return Accepted{io.get_executor(), std::move(socket), peer};
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system)
      reserve.shed_waiting(acceptor);
    asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
    co_await pause.async_wait(use_tuple);
  }
}

}  // namespace

DescriptorReserve::DescriptorReserve(bool keep_headroom, std::function<void()> report)
    : keep_headroom_(keep_headroom), report_(std::move(report)), spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

DescriptorReserve::~DescriptorReserve() {
  if (spare_ >= 0) ::close(spare_);
}

std::size_t DescriptorReserve::headroom(std::size_t limit) {
  return std::clamp<std::size_t>(limit / 16, 32, 1024);
}

bool DescriptorReserve::admits(int descriptor) {
  // The limit as last read serves until it says no: reading it is a system
  // call per connection, and it is rarely changed while running.
  if (!keep_headroom_ || has_room(descriptor, false) || has_room(descriptor, true)) {
    shedding_ = false;
    return true;
  }
  shed();
  return false;
}

bool DescriptorReserve::has_room(int descriptor, bool read_limit) {
  if (read_limit || known_limit_ == 0) {
    rlimit limit{};
    known_limit_ = 0;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    known_limit_ = limit.rlim_cur;
  }
  const rlim_t floor = known_limit_ - std::min<rlim_t>(headroom(known_limit_), known_limit_);
  if (static_cast<rlim_t>(descriptor) >= floor) return false;
  // The lowest free number is a hole when another thread has just closed a
  // descriptor (a spare let go, a session ending) while the table is full
  // above it: the headroom itself must still have a free number. Under a
  // limit lowered since it was read, a probe that lands still proves room:
  // the kernel placed it below the limit in force, above the old floor.
  const int probe = ::fcntl(descriptor, F_DUPFD_CLOEXEC, static_cast<int>(floor));
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

void DescriptorReserve::shed() {
  if (shedding_) return;
  shedding_ = true;
  if (report_) report_();
}

void DescriptorReserve::shed_waiting(asio::ip::tcp::acceptor& acceptor) {
  if (spare_ >= 0) ::close(spare_);
  // Asio made the acceptor non-blocking for its first async_accept, so this
  // never waits.
  for (int i = 0; i < 256; ++i) {
    pollfd waiting{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&waiting, 1, 0) != 1) break;
    const int fd = ::accept(acceptor.native_handle(), nullptr, nullptr);
    if (fd < 0) break;
    ::close(fd);
    shed();
  }
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, asio::io_context& io,
                                                     DescriptorReserve& reserve) {
  return accept_onto(acceptor, [&io]() -> asio::io_context& { return io; }, reserve);
}

asio::awaitable<std::optional<Accepted>> accept_next(asio::ip::tcp::acceptor& acceptor, IoPool& pool,
                                                     DescriptorReserve& reserve) {
  return accept_onto(acceptor, [&pool]() -> asio::io_context& { return pool.next_worker(); }, reserve);
}

}  // namespace clash

#include "load/load_driver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <latch>
#include <mutex>

#ifdef TAVRO_UNDER_ASAN
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace clash::load {

namespace {
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using boost::system::system_error;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t chunk = 16 * 1024;
constexpr auto step_timeout = std::chrono::seconds(20);

// What tunnel index carries at offset: a different stream per tunnel, so a
// byte delivered to the wrong client shows up as well as a corrupted one.
std::uint8_t pattern(std::size_t index, std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset * 131 + (offset >> 9) + index * 17);
}

asio::awaitable<void> echo(tcp::socket socket, std::atomic<std::size_t>& open) {
  open.fetch_add(1);
  std::array<std::uint8_t, chunk> buffer;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(socket, asio::buffer(buffer.data(), n), use_tuple);
    if (wec) break;
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  open.fetch_sub(1);
}

asio::awaitable<void> accept_echoes(tcp::acceptor acceptor, std::atomic<std::size_t>& open) {
  for (;;) {
    auto strand = asio::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, use_tuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    asio::co_spawn(strand, echo(std::move(socket), open), asio::detached);
  }
}

// Runs make(i) for every i below count, at most parallel at a time, and waits.
template <class Make>
void run_all(asio::io_context& io, std::size_t count, std::size_t parallel, Make make) {
  if (count == 0) return;
  parallel = std::min(parallel, count);
  std::latch done(static_cast<std::ptrdiff_t>(parallel));
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t w = 0; w < parallel; ++w) {
    auto worker = [next, count, &make]() -> asio::awaitable<void> {
      for (std::size_t i; (i = next->fetch_add(1)) < count;) co_await make(i);
    };
    asio::co_spawn(asio::make_strand(io), worker, [&done](std::exception_ptr) { done.count_down(); });
  }
  done.wait();
}

void check(error_code ec, const char* what) {
  if (ec) throw std::runtime_error(std::string(what) + ": " + ec.message());
}
}  // namespace

struct LoadClient::Tunnel {
  explicit Tunnel(std::size_t index) : index(index) {}
  std::size_t index;
  std::optional<tcp::socket> socket;
  std::uint64_t sent = 0, received = 0;
  std::string error;
};

EchoOrigin::EchoOrigin(std::size_t threads) {
  tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  acceptor.listen(asio::socket_base::max_listen_connections);
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(io_, accept_echoes(std::move(acceptor), open_), asio::detached);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

EchoOrigin::~EchoOrigin() {
  io_.stop();
  for (auto& t : threads_) t.join();
}

LoadClient::LoadClient(std::uint16_t proxy_port, std::size_t threads) : proxy_port_(proxy_port) {
  work_.emplace(io_.get_executor());
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

LoadClient::~LoadClient() {
  close_all();
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

std::size_t LoadClient::held() const { return tunnels_.size(); }

void LoadClient::close_all() { tunnels_.clear(); }

TransferReport LoadClient::open(std::size_t count, std::uint16_t target_port) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Tunnel>> fresh;
  for (std::size_t i = 0; i < count; ++i) fresh.push_back(std::make_unique<Tunnel>(tunnels_.size() + i));
  auto dial = [this, target_port](Tunnel& t) -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    const tcp::endpoint proxy(asio::ip::address_v4::loopback(), proxy_port_);
    auto [cec] = co_await socket.async_connect(proxy, use_tuple);
    check(cec, "connect");
    const std::uint8_t greeting[] = {5, 1, 0};
    auto [gec, gn] = co_await asio::async_write(socket, asio::buffer(greeting), use_tuple);
    check(gec, "greeting");
    std::array<std::uint8_t, 2> method{};
    auto [mec, mn] = co_await asio::async_read(socket, asio::buffer(method), use_tuple);
    check(mec, "method");
    if (method[0] != 5 || method[1] != 0) throw std::runtime_error("method refused");
    const std::uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(target_port >> 8),
                                    static_cast<std::uint8_t>(target_port & 0xff)};
    auto [rec, rn] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
    check(rec, "request");
    std::array<std::uint8_t, 10> reply{};
    auto [pec, pn] = co_await asio::async_read(socket, asio::buffer(reply), use_tuple);
    check(pec, "reply");
    if (reply[1] != 0) throw std::runtime_error("CONNECT refused with " + std::to_string(reply[1]));
    t.socket.emplace(std::move(socket));
  };
  run_all(io_, count, 128, [&](std::size_t i) -> asio::awaitable<void> {
    auto& t = *fresh[i];
    asio::steady_timer timer(co_await asio::this_coro::executor, step_timeout);
    auto guarded = [&]() -> asio::awaitable<void> {
      try {
        co_await dial(t);
      } catch (const std::exception& e) {
        t.error = e.what();
      }
    };
    auto r = co_await (guarded() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 1) t.error = "open timed out";
  });
  TransferReport report;
  for (auto& t : fresh) {
    if (!t->socket) {
      ++report.failed;
      if (report.first_error.empty()) report.first_error = t->error;
      continue;
    }
    ++report.tunnels;
    tunnels_.push_back(std::move(t));
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

TransferReport LoadClient::transfer(std::uint64_t bytes, bool finish) {
  const auto started = std::chrono::steady_clock::now();
  auto write_side = [bytes, finish](Tunnel& t) -> asio::awaitable<void> {
    std::array<std::uint8_t, chunk> buffer;
    const auto end = t.sent + bytes;
    while (t.sent < end) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - t.sent));
      for (std::size_t k = 0; k < n; ++k) buffer[k] = pattern(t.index, t.sent + k);
      auto [ec, w] = co_await asio::async_write(*t.socket, asio::buffer(buffer.data(), n), use_tuple);
      check(ec, "send");
      t.sent += w;
    }
    if (finish) t.socket->shutdown(tcp::socket::shutdown_send);
  };
  auto read_side = [bytes, finish](Tunnel& t) -> asio::awaitable<void> {
    std::array<std::uint8_t, chunk> buffer;
    const auto end = t.received + bytes;
    while (t.received < end) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - t.received));
      auto [ec, n] = co_await t.socket->async_read_some(asio::buffer(buffer.data(), want), use_tuple);
      check(ec, "receive");
      for (std::size_t k = 0; k < n; ++k) {
        if (buffer[k] != pattern(t.index, t.received + k))
          throw std::runtime_error("corrupted byte at offset " + std::to_string(t.received + k));
      }
      t.received += n;
    }
    if (finish) {
      std::uint8_t extra;
      auto [ec, n] = co_await t.socket->async_read_some(asio::buffer(&extra, 1), use_tuple);
      if (ec != asio::error::eof) throw std::runtime_error(n ? "bytes past the end" : "no end: " + ec.message());
    }
  };
  run_all(io_, tunnels_.size(), tunnels_.size(), [&](std::size_t i) -> asio::awaitable<void> {
    auto& t = *tunnels_[i];
    // Runs on the tunnel's own strand, like every operation on its socket.
    co_await asio::co_spawn(
        t.socket->get_executor(),
        [&]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, transfer_timeout_);
          // "||" waits for a success, so the failure is caught inside it.
          auto both = [&]() -> asio::awaitable<void> {
            try {
              co_await (write_side(t) && read_side(t));
            } catch (const std::exception& e) {
              t.error = e.what();
            }
          };
          auto r = co_await (both() || timer.async_wait(asio::use_awaitable));
          if (r.index() == 1) t.error = "transfer timed out";
        },
        asio::use_awaitable);
  });
  TransferReport report;
  for (auto& t : tunnels_) {
    if (!t->error.empty()) {
      ++report.failed;
      if (report.first_error.empty()) report.first_error = t->error;
    } else {
      ++report.tunnels;
    }
    report.bytes += t->received;
  }
  if (finish) tunnels_.clear();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

std::uint64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

std::uint64_t heap_in_use_bytes() {
#ifdef TAVRO_UNDER_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
#endif
}

std::uint64_t raise_descriptor_limit(std::uint64_t wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < wanted) {
    rlimit higher{wanted, wanted};
    if (setrlimit(RLIMIT_NOFILE, &higher) == 0) return wanted;
  }
  if (limit.rlim_cur < wanted) {
    rlimit raised{std::min<rlim_t>(wanted, limit.rlim_max), limit.rlim_max};
    setrlimit(RLIMIT_NOFILE, &raised);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

int http_request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body) {
  namespace http = boost::beast::http;
  try {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const timeval timeout{10, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::connection, "close");
    if (!body.empty()) request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response.result_int();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace clash::load

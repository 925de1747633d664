#pragma once

// A plain TCP connection as a ProxyStream, with bytes a handshake already read
// past its end handed out first. Reads and writes call recv/send straight on
// the non-blocking socket and wait through asio only when the kernel has
// nothing to give or no room, so a busy relay makes one system call per
// transfer and no scheduler round trip.

#include "transport/pending_bytes.hpp"
#include "transport/proxy_stream.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <vector>

namespace clash {

class SocketStream final : public ProxyStream {
 public:
  explicit SocketStream(asio::ip::tcp::socket socket, std::vector<std::uint8_t> pending = {});

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  std::size_t read_ready(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  asio::awaitable<error_code> wait_readable() override;
  bool drained() override;
  void shutdown_send() override;
  void close() override;

  asio::ip::tcp::socket& socket() { return socket_; }
  bool has_pending() const { return !pending_.empty(); }

 private:
  asio::ip::tcp::socket socket_;
  PendingBytes pending_;
  // What the last read said about the kernel's receive queue: a read that
  // filled the buffer likely left more behind, a short one emptied it.
  enum class Queue { unknown, empty, more };
  Queue queue_ = Queue::unknown;
  bool non_blocking_ = false;
  // Transfers finished without waiting since the last time this stream let
  // the thread's other connections run.
  int unyielded_ = 0;
  // A failure read_ready met, for the next read_some to report: the kernel
  // says a socket error only once.
  error_code deferred_;

  bool make_non_blocking();
  asio::awaitable<void> yield_if_due();
};

}  // namespace clash

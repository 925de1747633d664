#pragma once

// A connected byte stream to one destination, through whatever chain of
// proxies reached it. The relay, the HTTP inbound and the latency probe only
// see this interface, so every outbound protocol plugs in the same way.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <tuple>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;

class ProxyStream {
 public:
  ProxyStream() = default;
  ProxyStream(const ProxyStream&) = delete;
  ProxyStream& operator=(const ProxyStream&) = delete;
  virtual ~ProxyStream() = default;

  virtual asio::any_io_executor get_executor() = 0;
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) = 0;
  // What can be read without waiting, 0 when nothing is there yet (or the
  // stream failed or ended: the next read_some says which). Streams that
  // cannot tell return 0.
  virtual std::size_t read_ready(asio::mutable_buffer) { return 0; }
  // Writes all of buffer or fails.
  virtual asio::awaitable<error_code> write(asio::const_buffer buffer) = 0;
  // Completes once a read would not wait. Streams that cannot tell complete at once.
  virtual asio::awaitable<error_code> wait_readable();
  // True when no data is buffered here or in the kernel, so an idle relay
  // can hand its buffer back until the next wait_readable.
  virtual bool drained() { return false; }
  virtual void shutdown_send() {}
  virtual void close() = 0;
};

}  // namespace clash

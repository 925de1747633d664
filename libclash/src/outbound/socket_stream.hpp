#pragma once

// A plain TCP connection as a ProxyStream, with bytes a handshake already read
// past its end handed out first.

#include "outbound/proxy_stream.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <vector>

namespace clash {

class SocketStream final : public ProxyStream {
 public:
  explicit SocketStream(asio::ip::tcp::socket socket, std::vector<std::uint8_t> pending = {});

  asio::any_io_executor get_executor() override { return socket_.get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  asio::awaitable<error_code> wait_readable() override;
  bool drained() override;
  void shutdown_send() override;
  void close() override;

  asio::ip::tcp::socket& socket() { return socket_; }
  bool has_pending() const { return pending_pos_ < pending_.size(); }

 private:
  asio::ip::tcp::socket socket_;
  std::vector<std::uint8_t> pending_;
  std::size_t pending_pos_ = 0;
};

}  // namespace clash

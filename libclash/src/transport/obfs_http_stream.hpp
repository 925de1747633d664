#pragma once

// HTTP obfuscation of a Shadowsocks stream: the first write goes out as the
// body of a WebSocket-looking upgrade request, the server's 101 answer is
// skipped on the first read, and after that bytes pass through unchanged.

#include "transport/pending_bytes.hpp"
#include "transport/proxy_stream.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace clash {

class ObfsHttpStream final : public ProxyStream {
 public:
  // host_header is "name" or "name:port", as a browser would send it.
  ObfsHttpStream(std::unique_ptr<ProxyStream> inner, std::string host_header);

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  void shutdown_send() override { inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  asio::awaitable<error_code> read_answer();

  std::unique_ptr<ProxyStream> inner_;
  std::string host_header_;
  bool request_sent_ = false;
  bool answer_read_ = false;
  std::vector<std::uint8_t> head_;  // the answer's head as it arrives
  PendingBytes pending_;             // bytes read past the answer's head
};

}  // namespace clash

#pragma once

// One HTTP/2 request whose body carries our bytes up and whose response body
// carries the server's bytes down (v2ray's "http" transport), on an HTTP/2
// connection of its own. nghttp2 does the framing, flow control and settings;
// this class moves its output to the inner stream and feeds it what arrives.
// The relay reads and writes at once: one inner write runs at a time, and a
// write held back by flow control reads the connection itself when no reader
// is there to take the window updates in.

#include "transport/proxy_stream.hpp"

#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct nghttp2_session;

namespace clash {

class H2Stream final : public ProxyStream {
 public:
  // Sends the connection preface and the request headers; nothing waits for
  // the answer, which read_some checks.
  static asio::awaitable<std::tuple<std::unique_ptr<ProxyStream>, std::string>> open(
      std::unique_ptr<ProxyStream> inner, const std::string& authority, const std::string& path);
  ~H2Stream() override;

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override;
  // No end of stream on shutdown_send: v2ray's server ends its answer as soon
  // as the request body ends, so the half-close would cut off the reply.
  void close() override { inner_->close(); }

  // nghttp2's callbacks, through the session's user data.
  struct Callbacks;

 private:
  explicit H2Stream(std::unique_ptr<ProxyStream> inner);
  asio::awaitable<void> flush();
  asio::awaitable<void> pump();  // one inner read fed to the session
  asio::awaitable<void> wait_for_progress();
  void progress() { progress_.cancel(); }

  std::unique_ptr<ProxyStream> inner_;
  nghttp2_session* session_ = nullptr;
  std::int32_t stream_id_ = -1;
  asio::steady_timer progress_;  // cancelled whenever reads, writes or the session move on

  std::vector<std::uint8_t> upload_;  // bytes of the current write nghttp2 has not taken yet
  std::size_t upload_pos_ = 0;
  std::vector<std::uint8_t> download_;
  std::size_t download_pos_ = 0;
  bool remote_done_ = false;
  bool writing_ = false;
  bool flush_again_ = false;
  bool reading_ = false;
  int status_ = 0;  // the answer's :status, 0 until the headers came
  error_code error_;
};

}  // namespace clash

#include "transport/obfs_http_stream.hpp"

#include "proto/base64.hpp"

#include <openssl/rand.h>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace clash {

namespace {
constexpr std::size_t max_answer_head = 8192;

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

unsigned random_below(unsigned bound) {
  unsigned value = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  return value % bound;
}
}  // namespace

ObfsHttpStream::ObfsHttpStream(std::unique_ptr<ProxyStream> inner, std::string host_header)
    : inner_(std::move(inner)), host_header_(std::move(host_header)) {}

asio::awaitable<error_code> ObfsHttpStream::write(asio::const_buffer buffer) {
  if (request_sent_) co_return co_await inner_->write(buffer);
  request_sent_ = true;
  std::string request = "GET / HTTP/1.1\r\nHost: " + host_header_ + "\r\nUser-Agent: curl/7." +
                        std::to_string(60 + random_below(20)) + "." + std::to_string(random_below(3)) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + random_key() +
                        "\r\nContent-Length: " + std::to_string(buffer.size()) + "\r\n\r\n";
  request.append(static_cast<const char*>(buffer.data()), buffer.size());
  co_return co_await inner_->write(asio::buffer(request));
}

asio::awaitable<error_code> ObfsHttpStream::read_answer() {
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    const std::string_view head(reinterpret_cast<const char*>(head_.data()), head_.size());
    if (const auto end = head.find("\r\n\r\n"); end != std::string_view::npos) {
      if (head.substr(0, 12) != "HTTP/1.1 101") co_return asio::error::make_error_code(asio::error::connection_refused);
      pending_ = PendingBytes(std::move(head_), end + 4);
      answer_read_ = true;
      co_return error_code{};
    }
    if (head_.size() > max_answer_head) co_return asio::error::make_error_code(asio::error::message_size);
    auto [ec, n] = co_await inner_->read_some(asio::buffer(chunk));
    if (ec) co_return ec;
    head_.insert(head_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

asio::awaitable<std::tuple<error_code, std::size_t>> ObfsHttpStream::read_some(asio::mutable_buffer buffer) {
  if (!answer_read_) {
    if (auto ec = co_await read_answer(); ec) co_return std::tuple{ec, std::size_t{0}};
  }
  if (!pending_.empty()) co_return std::tuple{error_code{}, pending_.take(buffer)};
  co_return co_await inner_->read_some(buffer);
}

}  // namespace clash

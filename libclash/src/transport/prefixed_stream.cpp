#include "transport/prefixed_stream.hpp"

#include <algorithm>
#include <cstring>

namespace clash {

PrefixedStream::PrefixedStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> prefix)
    : inner_(std::move(inner)), prefix_(std::move(prefix)) {}

asio::awaitable<std::tuple<error_code, std::size_t>> PrefixedStream::read_some(asio::mutable_buffer buffer) {
  if (pos_ < prefix_.size()) {
    const std::size_t n = std::min(buffer.size(), prefix_.size() - pos_);
    std::memcpy(buffer.data(), prefix_.data() + pos_, n);
    pos_ += n;
    co_return std::tuple{error_code{}, n};
  }
  co_return co_await inner_->read_some(buffer);
}

}  // namespace clash

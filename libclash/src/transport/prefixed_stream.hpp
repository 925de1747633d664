#pragma once

// A stream with bytes already read past a handshake handed out first.

#include "transport/proxy_stream.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace clash {

class PrefixedStream final : public ProxyStream {
 public:
  PrefixedStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> prefix);

  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buffer) override;
  asio::awaitable<error_code> write(asio::const_buffer buffer) override { return inner_->write(buffer); }
  void shutdown_send() override { inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<ProxyStream> inner_;
  std::vector<std::uint8_t> prefix_;
  std::size_t pos_ = 0;
};

}  // namespace clash

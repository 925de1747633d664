#pragma once

// The datagrams to and from one destination inside one stream. VMess and
// VLESS carry UDP this way: the request fixes the destination, so each
// destination of an association needs a channel of its own.

#include "transport/proxy_stream.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace clash {

class DatagramChannel {
 public:
  DatagramChannel() = default;
  DatagramChannel(const DatagramChannel&) = delete;
  DatagramChannel& operator=(const DatagramChannel&) = delete;
  virtual ~DatagramChannel() = default;

  virtual asio::awaitable<error_code> send(std::span<const std::uint8_t> payload) = 0;
  // The next datagram into out (replacing what it held).
  virtual asio::awaitable<error_code> receive(std::vector<std::uint8_t>& out) = 0;
  virtual void close() = 0;
};

struct ChannelDialResult {
  std::unique_ptr<DatagramChannel> channel;  // null on failure
  std::string error;
};

}  // namespace clash

#pragma once

// UDP through one outbound: datagrams to any destination go out, datagrams
// from any of them come back with their source. One per node in a SOCKS5
// UDP association.

#include "proto/socks_address.hpp"
#include "transport/proxy_stream.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <tuple>

namespace clash {

class PacketSession {
 public:
  PacketSession() = default;
  PacketSession(const PacketSession&) = delete;
  PacketSession& operator=(const PacketSession&) = delete;
  virtual ~PacketSession() = default;

  virtual asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                           std::span<const std::uint8_t> payload) = 0;
  // One datagram into buffer; its source address.
  virtual asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) = 0;
  // Ends a pending receive.
  virtual void close() = 0;
};

// Copies what fits of payload into a receive buffer; how much that was.
inline std::size_t copy_payload(std::span<const std::uint8_t> payload, asio::mutable_buffer buffer) {
  const std::size_t size = std::min(buffer.size(), payload.size());
  if (size > 0) std::memcpy(buffer.data(), payload.data(), size);
  return size;
}

}  // namespace clash

#pragma once

// UDP through one outbound: datagrams to any destination go out, datagrams
// from any of them come back with their source. One per node in a SOCKS5
// UDP association.

#include "proto/socks_address.hpp"
#include "transport/proxy_stream.hpp"

#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>

namespace clash {

// One datagram of a batch to send.
struct OutgoingPacket {
  const proto::SocksAddress* destination;
  const asio::ip::udp::endpoint* endpoint;  // the destination's address when it is one, else null
  std::span<const std::uint8_t> payload;
};

// One datagram of a batch received. The caller sets buffer; the session the rest.
struct ReceivedPacket {
  asio::mutable_buffer buffer;
  std::size_t size = 0;
  asio::ip::udp::endpoint from;  // the source, when source names none
  std::optional<proto::SocksAddress> source;  // the source as the node named it
};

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

  // Sends each in order; one that fails is dropped, as UDP may, and the
  // first error returned. Sessions over a socket of their own send the batch
  // in one system call.
  virtual asio::awaitable<error_code> send_many(std::span<const OutgoingPacket> packets) {
    error_code first;
    for (const auto& p : packets)
      if (auto ec = co_await send(*p.destination, p.payload); ec && !first) first = ec;
    co_return first;
  }
  // Waits for a datagram, then takes what else has arrived, up to
  // packets.size() (at least one); how many.
  virtual asio::awaitable<std::tuple<error_code, std::size_t>> receive_many(std::span<ReceivedPacket> packets) {
    auto [ec, source, n] = co_await receive(packets.front().buffer);
    if (ec) co_return std::tuple{ec, std::size_t{0}};
    packets.front().size = n;
    packets.front().source = std::move(source);
    co_return std::tuple{error_code{}, std::size_t{1}};
  }
  // Moves receive and receive_many to executor (another thread) while send
  // stays where it was, so the two ways run at once. False when the session
  // cannot: then both stay on the session's own executor.
  virtual bool receive_on(const asio::any_io_executor&) { return false; }
};

// Copies what fits of payload into a receive buffer; how much that was.
inline std::size_t copy_payload(std::span<const std::uint8_t> payload, asio::mutable_buffer buffer) {
  const std::size_t size = std::min(buffer.size(), payload.size());
  if (size > 0) std::memcpy(buffer.data(), payload.data(), size);
  return size;
}

}  // namespace clash

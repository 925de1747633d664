#pragma once

#include "outbound/datagram_channel.hpp"
#include "outbound/packet_session.hpp"
#include "outbound/proxy.hpp"

#include <boost/asio/experimental/channel.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace clash {

using ChannelDialer = std::function<asio::awaitable<ChannelDialResult>(const proto::SocksAddress&)>;

// UDP through a node that carries one destination per stream: a channel
// per destination, dialed on its first datagram, their answers merged into
// one queue. Runs on one strand, like the association that owns it.
class ChannelPacketSession final : public PacketSession {
 public:
  ChannelPacketSession(asio::any_io_executor executor, ChannelDialer dialer);
  ~ChannelPacketSession() override;

  // A session whose first channel, to first, is dialed at once, so a node
  // that cannot be reached fails the association's dial.
  static asio::awaitable<PacketDialResult> open(asio::any_io_executor executor, ChannelDialer dialer,
                                                proto::SocksAddress first);

  // A channel dialed already (the first destination's).
  void add(const proto::SocksAddress& destination, std::unique_ptr<DatagramChannel> channel);

  asio::awaitable<error_code> send(const proto::SocksAddress& destination,
                                   std::span<const std::uint8_t> payload) override;
  asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> receive(
      asio::mutable_buffer buffer) override;
  void close() override;

  static constexpr std::size_t max_channels = 64;

 private:
  struct Entry {
    std::shared_ptr<DatagramChannel> channel;
    std::chrono::steady_clock::time_point used;
  };
  using Queue = asio::experimental::channel<void(error_code, proto::SocksAddress, std::vector<std::uint8_t>)>;
  struct State {
    explicit State(asio::any_io_executor executor) : queue(std::move(executor), 64) {}
    Queue queue;
    std::map<std::string, Entry> channels;  // by "host:port"
    bool closed = false;
  };
  static asio::awaitable<void> answers(std::shared_ptr<State> state, std::string key, proto::SocksAddress source,
                                       std::shared_ptr<DatagramChannel> channel);

  asio::any_io_executor executor_;
  ChannelDialer dialer_;
  std::shared_ptr<State> state_;
};

}  // namespace clash

#include "outbound/channel_packet_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string key_of(const proto::SocksAddress& a) { return a.host + ":" + std::to_string(a.port); }
}  // namespace

ChannelPacketSession::ChannelPacketSession(asio::any_io_executor executor, ChannelDialer dialer)
    : executor_(executor), dialer_(std::move(dialer)), state_(std::make_shared<State>(executor)) {}

ChannelPacketSession::~ChannelPacketSession() { close(); }

asio::awaitable<PacketDialResult> ChannelPacketSession::open(asio::any_io_executor executor, ChannelDialer dialer,
                                                             proto::SocksAddress first) {
  auto dialed = co_await dialer(first);
  if (!dialed.channel) co_return PacketDialResult{nullptr, dialed.error};
  auto session = std::make_unique<ChannelPacketSession>(executor, std::move(dialer));
  session->add(first, std::move(dialed.channel));
  co_return PacketDialResult{std::move(session), {}};
}

void ChannelPacketSession::add(const proto::SocksAddress& destination, std::unique_ptr<DatagramChannel> channel) {
  auto& channels = state_->channels;
  if (channels.size() >= max_channels) {
    // The destination heard from least recently makes room.
    auto oldest = std::min_element(channels.begin(), channels.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    oldest->second.channel->close();
    channels.erase(oldest);
  }
  std::shared_ptr<DatagramChannel> shared = std::move(channel);
  const auto key = key_of(destination);
  channels[key] = Entry{shared, std::chrono::steady_clock::now()};
  asio::co_spawn(executor_, answers(state_, key, destination, shared), asio::detached);
}

asio::awaitable<void> ChannelPacketSession::answers(std::shared_ptr<State> state, std::string key,
                                                    proto::SocksAddress source,
                                                    std::shared_ptr<DatagramChannel> channel) {
  std::vector<std::uint8_t> datagram;
  for (;;) {
    auto ec = co_await channel->receive(datagram);
    if (ec || state->closed) break;
    if (auto it = state->channels.find(key); it != state->channels.end())
      it->second.used = std::chrono::steady_clock::now();
    // A full queue drops the datagram, as a full socket buffer would.
    (void)state->queue.try_send(error_code{}, source, std::move(datagram));
    datagram = {};
  }
  // The next datagram to this destination dials a fresh channel.
  if (auto it = state->channels.find(key); it != state->channels.end() && it->second.channel == channel)
    state->channels.erase(it);
}

asio::awaitable<error_code> ChannelPacketSession::send(const proto::SocksAddress& destination,
                                                       std::span<const std::uint8_t> payload) {
  if (state_->closed) co_return asio::error::operation_aborted;
  const auto key = key_of(destination);
  auto it = state_->channels.find(key);
  if (it == state_->channels.end()) {
    auto dialed = co_await dialer_(destination);
    if (!dialed.channel) co_return asio::error::host_unreachable;
    if (state_->closed) {
      dialed.channel->close();
      co_return asio::error::operation_aborted;
    }
    add(destination, std::move(dialed.channel));
    it = state_->channels.find(key);
  }
  it->second.used = std::chrono::steady_clock::now();
  auto channel = it->second.channel;  // kept alive across the write
  co_return co_await channel->send(payload);
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> ChannelPacketSession::receive(
    asio::mutable_buffer buffer) {
  auto state = state_;
  auto [ec, source, datagram] = co_await state->queue.async_receive(use_tuple);
  if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
  co_return std::tuple{error_code{}, std::move(source), copy_payload(datagram, buffer)};
}

void ChannelPacketSession::close() {
  if (state_->closed) return;
  state_->closed = true;
  for (auto& [key, entry] : state_->channels) entry.channel->close();
  state_->channels.clear();
  state_->queue.close();
}

}  // namespace clash

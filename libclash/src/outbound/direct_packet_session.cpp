#include "transport/bind_interface.hpp"
#include "outbound/direct_packet_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t max_batch = 64;  // datagrams per system call

error_code last_error() { return error_code(errno, asio::error::get_system_category()); }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
}  // namespace

DirectPacketSession::DirectPacketSession(asio::any_io_executor executor, asio::ip::udp family,
                                         UdpEndpointResolver resolver,
                                         std::function<bool(const asio::ip::udp::endpoint&)> may_send,
                                         const std::string& interface_name)
    : receiver_(std::make_shared<asio::ip::udp::socket>(executor, asio::ip::udp::endpoint(family, 0))),
      resolver_(std::move(resolver)), may_send_(std::move(may_send)), v4_(family == asio::ip::udp::v4()) {
  // Without the binding a datagram would go back into the TUN device; better none at all.
  if (bind_to_interface(receiver_->native_handle(), interface_name)) {
    error_code ignored;
    receiver_->close(ignored);
  }
  sender_ = DatagramSender::copy_of(*receiver_);
}

error_code DirectPacketSession::allowed(const asio::ip::udp::endpoint& endpoint) {
  if (endpoint.address().is_v4() != v4_) return asio::error::address_family_not_supported;
  // A flow sends to one endpoint again and again: asked once while it lasts.
  if (may_send_ && endpoint != allowed_) {
    if (!may_send_(endpoint)) return asio::error::access_denied;
    allowed_ = endpoint;
  }
  return {};
}

asio::awaitable<error_code> DirectPacketSession::send(const proto::SocksAddress& destination,
                                                      std::span<const std::uint8_t> payload) {
  const OutgoingPacket packet{&destination, nullptr, payload};
  co_return co_await send_many(std::span(&packet, 1));
}

asio::awaitable<error_code> DirectPacketSession::send_many(std::span<const OutgoingPacket> packets) {
  std::array<asio::ip::udp::endpoint, max_batch> endpoints;
  std::array<iovec, max_batch> iov{};
  std::array<mmsghdr, max_batch> messages{};
  error_code first;
  for (std::size_t next = 0; next < packets.size();) {
    std::size_t count = 0;
    for (; next < packets.size() && count < max_batch; ++next) {
      const auto& p = packets[next];
      if (p.endpoint) {
        endpoints[count] = *p.endpoint;
      } else {
        auto [ec, resolved] = co_await resolver_.resolve(*p.destination, v4_);
        if (ec && !first) first = ec;
        if (ec) continue;
        endpoints[count] = resolved;
      }
      if (auto ec = allowed(endpoints[count]); ec) {
        if (!first) first = ec;
        continue;
      }
      iov[count] = {const_cast<std::uint8_t*>(p.payload.data()), p.payload.size()};
      messages[count].msg_hdr = {};
      messages[count].msg_hdr.msg_name = endpoints[count].data();
      messages[count].msg_hdr.msg_namelen = static_cast<socklen_t>(endpoints[count].size());
      messages[count].msg_hdr.msg_iov = &iov[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      ++count;
    }
    if (closed_) co_return asio::error::bad_descriptor;
    const auto ec = co_await sender_.send(std::span(messages).first(count));
    if (ec == asio::error::bad_descriptor) co_return ec;
    if (ec && !first) first = ec;
  }
  co_return first;
}

asio::awaitable<std::tuple<error_code, proto::SocksAddress, std::size_t>> DirectPacketSession::receive(
    asio::mutable_buffer buffer) {
  ReceivedPacket packet;
  packet.buffer = buffer;
  auto [ec, n] = co_await receive_many(std::span(&packet, 1));
  if (ec) co_return std::tuple{ec, proto::SocksAddress{}, std::size_t{0}};
  auto address = proto::SocksAddress::from_host(packet.from.address().to_string(), packet.from.port());
  co_return std::tuple{error_code{}, std::move(address), packet.size};
}

asio::awaitable<std::tuple<error_code, std::size_t>> DirectPacketSession::receive_many(
    std::span<ReceivedPacket> packets) {
  const auto receiver = receiver_;  // kept while waiting, whatever close does
  const std::size_t count = std::min(packets.size(), max_batch);
  std::array<asio::ip::udp::endpoint, max_batch> sources;
  std::array<iovec, max_batch> iov{};
  std::array<mmsghdr, max_batch> messages{};
  for (;;) {
    // The last read left nothing behind: wait first (waiting re-arms the
    // readiness, so what came meanwhile still wakes it) and save a read that
    // would find nothing.
    if (drained_) {
      if (auto [ec] = co_await receiver->async_wait(asio::ip::udp::socket::wait_read, use_tuple); ec)
        co_return std::tuple{ec, std::size_t{0}};
    }
    for (std::size_t i = 0; i < count; ++i) {
      iov[i] = {packets[i].buffer.data(), packets[i].buffer.size()};
      messages[i].msg_hdr = {};
      messages[i].msg_hdr.msg_name = sources[i].data();
      messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(sources[i].capacity());
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(receiver->native_handle(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT,
                             nullptr);
    if (n > 0) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        sources[i].resize(messages[i].msg_hdr.msg_namelen);
        packets[i].from = sources[i];
        packets[i].source.reset();
        packets[i].size = messages[i].msg_len;
      }
      drained_ = static_cast<std::size_t>(n) < count;
      co_return std::tuple{error_code{}, static_cast<std::size_t>(n)};
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !would_block()) co_return std::tuple{last_error(), std::size_t{0}};
    drained_ = true;
  }
}

bool DirectPacketSession::receive_on(const asio::any_io_executor& executor) {
  if (moved_ || closed_ || !receiver_->is_open()) return false;
  // Out of this thread's event loop, into the other's: only the thread that
  // receives is woken when a datagram arrives.
  error_code ec;
  const int fd = receiver_->release(ec);
  if (ec) return false;
  auto moved = std::make_shared<asio::ip::udp::socket>(executor);
  moved->assign(v4_ ? asio::ip::udp::v4() : asio::ip::udp::v6(), fd, ec);
  if (ec) {
    ::close(fd);
    return false;
  }
  receiver_ = std::move(moved);
  moved_ = true;
  drained_ = false;
  return true;
}

void DirectPacketSession::close() {
  closed_ = true;
  // The sender's descriptor stays open until the session goes: a send still
  // under way on it must not reach a descriptor that took its number.
  if (!moved_) {
    error_code ec;
    receiver_->close(ec);
    return;
  }
  // The receiver belongs to the other thread: closed there, which ends its wait.
  asio::post(receiver_->get_executor(), [receiver = receiver_] {
    error_code ignored;
    receiver->close(ignored);
  });
}

}  // namespace clash

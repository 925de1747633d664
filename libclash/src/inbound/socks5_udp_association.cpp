#include "inbound/socks5_udp_association.hpp"

#include "net/host_address.hpp"
#include "outbound/datagram_sender.hpp"
#include "proto/socks5_messages.hpp"
#include "proto/socks5_udp.hpp"
#include "runtime/error_funnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t max_datagram = 65535;
constexpr std::size_t max_routes = 256;  // destinations remembered per association
constexpr std::size_t batch = 32;        // datagrams taken or given per system call
constexpr int crowded_batches = 4;       // of several answers each: a busy association
// Room before an answer's payload for its header: the longest, a domain's.
constexpr std::size_t headroom = 3 + 1 + 1 + 255 + 2;

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// One outbound of an association, listed in /connections while it lives.
struct NodeSession {
  std::shared_ptr<PacketSession> session;
  std::shared_ptr<TrackedConnection> tracked;
};

// Buffers for a batch of datagrams of any size. Left uninitialised: the
// pages of a slot no datagram reached are never touched, so cost no memory.
class Slots {
 public:
  Slots(std::size_t count, std::size_t size)
      : size_(size), data_(std::make_unique_for_overwrite<std::uint8_t[]>(count * size)) {}
  std::uint8_t* operator[](std::size_t i) { return data_.get() + i * size_; }

 private:
  std::size_t size_;
  std::unique_ptr<std::uint8_t[]> data_;
};

void touch(std::atomic<Clock::rep>& at) {
  at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

// State shared by the association and the receive loops of its outbounds.
// The client's datagrams are read on the control connection's thread, which
// alone keeps the routes and sessions; answers may come back on another.
struct Association {
  Association(udp::socket s, ConnectionTracker& t) : socket(std::move(s)), tracker(t) {
    touch(client_seen);
    touch(answer_seen);
  }
  udp::socket socket;  // in the event loop of the control connection's thread, which alone reads it
  DatagramSender to_client;  // the same socket, for the answers from any thread
  asio::any_io_executor other;  // the thread busy answers move to; none when there is no other
  ConnectionTracker& tracker;
  std::optional<udp::endpoint> client;  // fixed by the first datagram, before any answer
  // When a datagram last passed each way, apart so the two threads do not share a cache line.
  alignas(64) std::atomic<Clock::rep> client_seen{0};
  alignas(64) std::atomic<Clock::rep> answer_seen{0};
  std::map<std::string, NodeSession> sessions;  // by outbound name

  Clock::time_point last_seen() const {
    return Clock::time_point(Clock::duration(
        std::max(client_seen.load(std::memory_order_relaxed), answer_seen.load(std::memory_order_relaxed))));
  }

  void close_all() {
    for (auto& [name, s] : sessions) {
      s.session->close();
      tracker.remove(s.tracked->id);
    }
    sessions.clear();
    error_code ec;
    socket.close(ec);
  }
};

// Answers from one outbound, back to the client, a batch at a time. They
// start on the thread that reads the client: one datagram at a time, the
// round trip is shortest when one thread carries both ways. Once answers
// keep arriving several at a time, the loop moves to the association's other
// thread when the session can receive there.
asio::awaitable<void> answer_loop(std::shared_ptr<Association> a, NodeSession node, TrafficMeter* meter,
                                  bool may_move) {
  udp::endpoint client = *a->client;
  Slots slots(batch, headroom + max_datagram);
  std::array<ReceivedPacket, batch> packets;
  for (std::size_t i = 0; i < batch; ++i) packets[i].buffer = asio::buffer(slots[i] + headroom, max_datagram);
  std::array<iovec, batch> iov{};
  std::array<mmsghdr, batch> messages{};
  std::vector<std::uint8_t> named;  // the header for a source given by name
  int crowded = 0;                  // batches of more than one answer
  for (;;) {
    auto [ec, n] = co_await node.session->receive_many(packets);
    if (ec) co_return;
    std::size_t count = 0, bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      auto& p = packets[i];
      auto* payload = static_cast<std::uint8_t*>(p.buffer.data());
      std::size_t head = 0;
      if (p.source) {
        named.assign({0, 0, 0});
        if (!proto::encode(*p.source, named)) continue;
        head = named.size();
        std::memcpy(payload - head, named.data(), head);
      } else if (const auto ip = p.from.address(); ip.is_v4()) {
        head = proto::socks5_udp_header_size(4);
        proto::write_socks5_udp_header(ip.to_v4().to_bytes(), p.from.port(), std::span(payload - head, head));
      } else {
        head = proto::socks5_udp_header_size(16);
        proto::write_socks5_udp_header(ip.to_v6().to_bytes(), p.from.port(), std::span(payload - head, head));
      }
      iov[count] = {payload - head, head + p.size};
      messages[count].msg_hdr = {};
      messages[count].msg_hdr.msg_name = client.data();
      messages[count].msg_hdr.msg_namelen = static_cast<socklen_t>(client.size());
      messages[count].msg_hdr.msg_iov = &iov[count];
      messages[count].msg_hdr.msg_iovlen = 1;
      bytes += p.size;
      ++count;
    }
    touch(a->answer_seen);
    meter->add_down(bytes);
    node.tracked->download.fetch_add(bytes, std::memory_order_relaxed);
    if (co_await a->to_client.send(std::span(messages).first(count)) == asio::error::bad_descriptor) co_return;
    if (may_move && n > 1 && ++crowded == crowded_batches) {
      may_move = false;
      if (node.session->receive_on(a->other)) {
        // Everything read so far has gone: the other thread takes over from the next datagram.
        asio::co_spawn(a->other, answer_loop(a, node, meter, false), asio::detached);
        co_return;
      }
    }
  }
}

// Who may send on an association.
struct ClientSource {
  asio::ip::address control_ip;               // the control connection's peer
  std::optional<asio::ip::address> declared_ip;  // from the request, when it gave one
  std::uint16_t declared_port = 0;               // 0: not declared

  bool admits(const udp::endpoint& from) const {
    if (declared_port != 0 && from.port() != declared_port) return false;
    const auto address = plain_address(from.address());
    if (declared_ip) return address == *declared_ip;
    const auto control = plain_address(control_ip);
    return address == control || (address.is_loopback() && control.is_loopback());
  }
};

ClientSource client_source(const asio::ip::address& control_ip, const proto::SocksAddress& declared) {
  ClientSource source{control_ip, std::nullopt, declared.port};
  if (declared.kind != proto::SocksAddress::Kind::domain) {
    error_code ec;
    const auto ip = asio::ip::make_address(declared.host, ec);
    // All zeros: the client did not know it yet (RFC 1928).
    if (!ec && !ip.is_unspecified()) source.declared_ip = plain_address(ip);
  }
  return source;
}

// One destination of an association, as its datagrams name it: parsed,
// routed and given its outbound once.
struct Target {
  proto::SocksAddress address;
  std::optional<udp::endpoint> endpoint;  // when address is an IP
  std::string text;                       // host:port, for log lines
  UdpRoute route;
  NodeSession node;  // empty until dialled
};

// Consecutive datagrams for one outbound, sent as one batch.
struct Pending {
  Target* target = nullptr;  // the first one's
  std::vector<OutgoingPacket> packets;
  std::size_t bytes = 0;
};

// The client's datagrams, read a batch at a time and sent on through their
// destinations' outbounds, in order.
class ClientLoop {
 public:
  ClientLoop(std::shared_ptr<Association> a, SessionContext& context, ClientSource source,
             asio::any_io_executor executor)
      : a_(std::move(a)), context_(context), source_(std::move(source)), executor_(std::move(executor)),
        slots_(batch, max_datagram) {
    pending_.packets.reserve(batch);
  }

  asio::awaitable<void> run() {
    std::array<iovec, batch> iov{};
    std::array<mmsghdr, batch> messages{};
    std::array<udp::endpoint, batch> sources;
    bool more = false;  // the last read filled the batch: more may wait
    for (;;) {
      if (!more)
        if (auto [ec] = co_await a_->socket.async_wait(udp::socket::wait_read, use_tuple); ec) co_return;
      for (std::size_t i = 0; i < batch; ++i) {
        iov[i] = {slots_[i], max_datagram};
        messages[i].msg_hdr = {};
        messages[i].msg_hdr.msg_name = sources[i].data();
        messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(sources[i].capacity());
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(a_->socket.native_handle(), messages.data(), batch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        if (errno == EINTR || would_block()) {
          more = false;
          continue;
        }
        co_return;
      }
      more = static_cast<std::size_t>(n) == batch;
      touch(a_->client_seen);
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        sources[i].resize(messages[i].msg_hdr.msg_namelen);
        if (!admits(sources[i])) continue;
        const auto view = proto::view_socks5_udp(std::span<const std::uint8_t>(slots_[i], messages[i].msg_len));
        if (view.status != proto::DecodeStatus::ok) continue;  // fragments and garbage are dropped
        if (!queue(view)) co_await route_and_queue(view);
      }
      co_await flush();
    }
  }

 private:
  using Targets = std::map<std::string, Target, std::less<>>;

  // Only the client that asked for the association may use it.
  bool admits(const udp::endpoint& from) {
    if (!a_->client) {
      if (!source_.admits(from)) return false;
      a_->client = from;
    }
    return from == *a_->client;
  }

  Target* known(std::span<const std::uint8_t> address) {
    const std::string_view key(reinterpret_cast<const char*>(address.data()), address.size());
    if (last_ && last_key_ == key) return last_;
    auto it = targets_.find(key);
    if (it == targets_.end()) return nullptr;
    remember(it);
    return last_;
  }

  void remember(Targets::iterator it) {
    last_key_ = it->first;
    last_ = &it->second;
  }

  void push(Target& target, const proto::Socks5UdpView& view) {
    if (!pending_.target) pending_.target = &target;
    pending_.packets.push_back(
        OutgoingPacket{&target.address, target.endpoint ? &*target.endpoint : nullptr, view.payload});
    pending_.bytes += view.payload.size();
  }

  // Queues a datagram whose destination has its outbound and joins the
  // batch waiting; false when it needs more (routing, dialling, a flush).
  bool queue(const proto::Socks5UdpView& view) {
    auto* target = known(view.address);
    if (!target || !target->node.session) return false;
    if (pending_.target && pending_.target->node.session != target->node.session) return false;
    push(*target, view);
    return true;
  }

  asio::awaitable<void> route_and_queue(const proto::Socks5UdpView& view) {
    // What is waiting points into the targets and goes first: out before they change.
    co_await flush();
    auto* target = known(view.address);
    if (!target) target = co_await route(view.address);
    if (!target) co_return;
    if (!target->node.session && !co_await connect(*target)) co_return;
    push(*target, view);
  }

  // A new destination's target; null when it goes nowhere (asked again next time).
  asio::awaitable<Target*> route(std::span<const std::uint8_t> address) {
    Target target;
    target.address = proto::decode(address).address;
    target.text = target.address.host + ":" + std::to_string(target.address.port);
    if (target.address.kind != proto::SocksAddress::Kind::domain) {
      error_code ec;
      const auto ip = asio::ip::make_address(target.address.host, ec);
      if (!ec) target.endpoint = udp::endpoint(ip, target.address.port);
    }
    target.route = co_await context_.handler.route_udp(metadata_for(target));
    if (!target.route.proxy) co_return nullptr;
    if (targets_.size() >= max_routes) {
      targets_.clear();
      last_ = nullptr;
    }
    auto it = targets_.emplace(std::string(reinterpret_cast<const char*>(address.data()), address.size()),
                               std::move(target))
                  .first;
    remember(it);
    co_return last_;
  }

  ConnectionMetadata metadata_for(const Target& target) const {
    ConnectionMetadata metadata;
    metadata.network = Network::udp;
    metadata.dst_port = target.address.port;
    metadata.src_ip = a_->client->address();
    metadata.src_port = a_->client->port();
    if (target.address.kind == proto::SocksAddress::Kind::domain) metadata.host = target.address.host;
    else if (target.endpoint) metadata.dst_ip = target.endpoint->address();
    return metadata;
  }

  // Gives target its outbound's session, dialling it when the association has none yet.
  asio::awaitable<bool> connect(Target& target) {
    const auto& proxy = target.route.proxy;
    if (auto it = a_->sessions.find(proxy->name()); it != a_->sessions.end()) {
      target.node = it->second;
      co_return true;
    }
    auto dial_context = target.route.context;
    Destination first{target.address.host, target.endpoint ? std::optional(target.endpoint->address()) : std::nullopt,
                      target.address.port};
    auto dialed = co_await proxy->dial_udp(executor_, first, dial_context);
    if (!dialed.session) {
      // The node that failed, not the group that chose it.
      const auto via = dial_context.chains.empty() ? proxy->name() : dial_context.chains.front();
      auto line = "[UDP] " + target.text + " via " + via + " failed: " + dialed.error;
      if (log_level_of(dialed.failure) != LogLevel::debug && failed_nodes_.insert(via).second)
        context_.handler.log_warning(std::move(line));
      else
        context_.handler.log_debug(std::move(line));
      co_return false;
    }
    NodeSession node;
    node.session = std::move(dialed.session);
    // Named after the first destination that went this way.
    node.tracked = make_tracked(metadata_for(target), "Socks5", std::move(dial_context.chains), target.route.rule,
                                target.route.rule_payload, context_.close);  // close ends the whole association
    a_->tracker.add(node.tracked);
    a_->sessions[proxy->name()] = node;
    target.node = node;
    asio::co_spawn(executor_, answer_loop(a_, node, &context_.handler.meter(), static_cast<bool>(a_->other)),
                   asio::detached);
    co_return true;
  }

  asio::awaitable<void> flush() {
    if (!pending_.target) co_return;
    const auto& target = *pending_.target;
    const auto node = target.node;
    context_.handler.meter().add_up(pending_.bytes);
    node.tracked->upload.fetch_add(pending_.bytes, std::memory_order_relaxed);
    const auto ec = co_await node.session->send_many(pending_.packets);
    if (ec)
      context_.handler.log_debug("[UDP] " + target.text + " via " + target.route.proxy->name() + ": " + ec.message());
    pending_.target = nullptr;
    pending_.packets.clear();
    pending_.bytes = 0;
  }

  std::shared_ptr<Association> a_;
  SessionContext& context_;
  ClientSource source_;
  asio::any_io_executor executor_;
  Slots slots_;
  Targets targets_;  // by the destination's wire form
  Target* last_ = nullptr;  // the last one used: most datagrams go where the one before went
  std::string_view last_key_;
  Pending pending_;
  // Each datagram to a node that failed dials it again: one warning a node is enough.
  std::set<std::string> failed_nodes_;
};

// Ends when the client closes the control connection.
asio::awaitable<void> control_watch(tcp::socket& control) {
  std::array<std::uint8_t, 256> sink{};
  for (;;) {
    auto [ec, n] = co_await control.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> idle_watch(std::shared_ptr<Association> a, std::chrono::seconds idle) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto deadline = a->last_seen() + idle;
    if (deadline <= Clock::now()) co_return;
    timer.expires_at(deadline);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
  }
}
}  // namespace

asio::awaitable<void> serve_udp_associate(tcp::socket& control, SessionContext& context,
                                          const proto::SocksAddress& declared) {
  const auto unspecified = proto::SocksAddress{proto::SocksAddress::Kind::ipv4, "0.0.0.0", 0};
  error_code ec;
  const auto local = control.local_endpoint(ec);
  const auto remote = ec ? tcp::endpoint{} : control.remote_endpoint(ec);
  udp::socket socket(control.get_executor());
  if (!ec) socket.open(local.protocol() == tcp::v4() ? udp::v4() : udp::v6(), ec);
  if (!ec) socket.bind(udp::endpoint(local.address(), 0), ec);
  if (ec) {
    auto reply = socks5::make_reply(socks5::Reply::general_failure, unspecified);
    co_await asio::async_write(control, asio::buffer(reply), use_tuple);
    co_return;
  }
  const auto bound = socket.local_endpoint(ec);
  auto reply = socks5::make_reply(socks5::Reply::succeeded,
                                  proto::SocksAddress::from_host(bound.address().to_string(), bound.port()));
  if (auto [wec, n] = co_await asio::async_write(control, asio::buffer(reply), use_tuple); wec) co_return;

  auto association = std::make_shared<Association>(std::move(socket), context.handler.tracker());
  const auto executor = control.get_executor();
  association->to_client = DatagramSender::copy_of(association->socket);
  if (!association->to_client.valid()) co_return;
  // Where busy answers go: each way gets a core.
  if (auto other = context.handler.other_worker(executor); other != executor) association->other = other;
  // The TCP session's own idle watchdog must not end a busy association.
  context.deadline = Clock::time_point::max();
  ClientLoop client(association, context, client_source(remote.address(), declared), executor);
  co_await (client.run() || control_watch(control) || idle_watch(association, context.handler.timeouts().udp_idle));
  association->close_all();
}

}  // namespace clash

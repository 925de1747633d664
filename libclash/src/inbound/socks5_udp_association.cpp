#include "inbound/socks5_udp_association.hpp"

#include "net/host_address.hpp"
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

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;
constexpr std::size_t max_datagram = 65535;
constexpr std::size_t max_routes = 256;  // destinations remembered per association

// One outbound of an association, listed in /connections while it lives.
struct NodeSession {
  std::shared_ptr<PacketSession> session;
  std::shared_ptr<TrackedConnection> tracked;
};

// State shared by the association and the receive loops of its outbounds.
struct Association {
  Association(udp::socket s, ConnectionTracker& t) : socket(std::move(s)), tracker(t) {}
  udp::socket socket;
  ConnectionTracker& tracker;
  std::optional<udp::endpoint> client;  // fixed by the first datagram
  Clock::time_point deadline;
  std::mutex mutex;  // guards sessions across the receive loops' threads
  std::map<std::string, NodeSession> sessions;  // by outbound name

  void close_all() {
    std::lock_guard lock(mutex);
    for (auto& [name, s] : sessions) {
      s.session->close();
      tracker.remove(s.tracked->id);
    }
    sessions.clear();
    error_code ec;
    socket.close(ec);
  }
};

// Answers from one outbound, back to the client.
asio::awaitable<void> answer_loop(std::shared_ptr<Association> a, std::shared_ptr<PacketSession> session,
                                  std::shared_ptr<TrackedConnection> tracked, std::chrono::seconds idle,
                                  TrafficMeter* meter) {
  std::vector<std::uint8_t> buffer(max_datagram);
  std::vector<std::uint8_t> out;
  for (;;) {
    auto [ec, source, n] = co_await session->receive(asio::buffer(buffer));
    if (ec) co_return;
    out.clear();
    if (!proto::generate_socks5_udp(source, std::span(buffer).first(n), out)) continue;
    a->deadline = Clock::now() + idle;
    meter->add_down(n);
    tracked->download.fetch_add(n, std::memory_order_relaxed);
    auto [sec, sent] = co_await a->socket.async_send_to(asio::buffer(out), *a->client, use_tuple);
    if (sec == asio::error::operation_aborted || sec == asio::error::bad_descriptor) co_return;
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

asio::awaitable<void> client_loop(std::shared_ptr<Association> a, SessionContext& context, ClientSource source) {
  const auto executor = co_await asio::this_coro::executor;
  const auto idle = context.handler.timeouts().udp_idle;
  std::vector<std::uint8_t> buffer(max_datagram);
  std::map<std::string, UdpRoute> routes;  // by destination
  // Each datagram to a node that failed dials it again: one warning a node is enough.
  std::set<std::string> failed_nodes;
  for (;;) {
    udp::endpoint from;
    auto [ec, n] = co_await a->socket.async_receive_from(asio::buffer(buffer), from, use_tuple);
    if (ec) co_return;
    // Only the client that asked for the association may use it.
    if (!source.admits(from)) continue;
    if (!a->client) a->client = from;
    if (from != *a->client) continue;
    const auto datagram = proto::parse_socks5_udp(std::span(buffer).first(n));
    if (datagram.status != proto::DecodeStatus::ok) continue;  // fragments and garbage are dropped
    a->deadline = Clock::now() + idle;

    const auto key = datagram.address.host + ":" + std::to_string(datagram.address.port);
    ConnectionMetadata metadata;
    metadata.network = Network::udp;
    metadata.dst_port = datagram.address.port;
    metadata.src_ip = from.address();
    metadata.src_port = from.port();
    error_code aec;
    if (datagram.address.kind == proto::SocksAddress::Kind::domain) metadata.host = datagram.address.host;
    else metadata.dst_ip = asio::ip::make_address(datagram.address.host, aec);
    auto route = routes.find(key);
    if (route == routes.end()) {
      auto routed = co_await context.handler.route_udp(metadata);
      if (!routed.proxy) continue;
      if (routes.size() >= max_routes) routes.clear();
      route = routes.emplace(key, std::move(routed)).first;
    }
    const auto proxy = route->second.proxy;
    NodeSession node;
    {
      std::lock_guard lock(a->mutex);
      if (auto it = a->sessions.find(proxy->name()); it != a->sessions.end()) node = it->second;
    }
    if (!node.session) {
      auto dial_context = route->second.context;
      Destination first{datagram.address.host, metadata.dst_ip, datagram.address.port};
      auto dialed = co_await proxy->dial_udp(executor, first, dial_context);
      if (!dialed.session) {
        // The node that failed, not the group that chose it.
        const auto via = dial_context.chains.empty() ? proxy->name() : dial_context.chains.front();
        auto line = "[UDP] " + key + " via " + via + " failed: " + dialed.error;
        if (log_level_of(dialed.failure) != LogLevel::debug && failed_nodes.insert(via).second)
          context.handler.log_warning(std::move(line));
        else
          context.handler.log_debug(std::move(line));
        continue;
      }
      node.session = std::move(dialed.session);
      // Named after the first destination that went this way.
      node.tracked = make_tracked(metadata, "Socks5", std::move(dial_context.chains), route->second.rule,
                                  route->second.rule_payload, context.close);  // close ends the whole association
      a->tracker.add(node.tracked);
      {
        std::lock_guard lock(a->mutex);
        a->sessions[proxy->name()] = node;
      }
      asio::co_spawn(executor, answer_loop(a, node.session, node.tracked, idle, &context.handler.meter()),
                     asio::detached);
    }
    context.handler.meter().add_up(datagram.payload.size());
    node.tracked->upload.fetch_add(datagram.payload.size(), std::memory_order_relaxed);
    if (auto sec = co_await node.session->send(datagram.address, datagram.payload); sec)
      context.handler.log_debug("[UDP] " + key + " via " + proxy->name() + ": " + sec.message());
  }
}

// Ends when the client closes the control connection.
asio::awaitable<void> control_watch(tcp::socket& control) {
  std::array<std::uint8_t, 256> sink{};
  for (;;) {
    auto [ec, n] = co_await control.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> idle_watch(std::shared_ptr<Association> a) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto deadline = a->deadline;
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
  const auto idle = context.handler.timeouts().udp_idle;
  association->deadline = Clock::now() + idle;
  // The TCP session's own idle watchdog must not end a busy association.
  context.deadline = Clock::time_point::max();
  co_await (client_loop(association, context, client_source(remote.address(), declared)) || control_watch(control) ||
            idle_watch(association));
  association->close_all();
}

}  // namespace clash

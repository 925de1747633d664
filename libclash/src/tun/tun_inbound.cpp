#include "tun/tun_inbound.hpp"

#include "proto/dns_message.hpp"
#include "runtime/accept_next.hpp"
#include "runtime/error_funnel.hpp"
#include "transport/relay.hpp"
#include "transport/socket_stream.hpp"
#include "tun/ip_packet.hpp"
#include "tun/tcp_nat.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <array>
#include <deque>
#include <map>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr const char* inbound_name = "tun";
constexpr std::size_t max_udp_flows = 4096;
constexpr std::size_t max_queued = 16;  // datagrams held while a flow's outbound is dialled
// Packets read in one wake-up before the thread's other work gets its turn.
constexpr std::size_t max_batch = 64;

asio::ip::address_v4 to_address(const ip::Address4& a) { return asio::ip::address_v4(a); }

ip::Address4 peer_address(const TunPrefix& prefix) {
  // Any other host address of the device's network stands in for the applications.
  auto network = prefix.network().address;
  ip::Address4 peer{network[0], network[1], network[2], static_cast<std::uint8_t>(network[3] + 1)};
  if (std::equal(peer.begin(), peer.end(), prefix.address.begin()))
    peer[3] = static_cast<std::uint8_t>(network[3] + 2);
  return peer;
}

// Nothing for a fake IP whose name is no longer known (given out again, or
// from before a restart): such a connection cannot go anywhere meaningful.
std::optional<ConnectionMetadata> metadata_for(const ip::Endpoint4& client, const ip::Endpoint4& destination,
                                               Network network, FakeIpPool* fake_ips) {
  ConnectionMetadata m;
  m.network = network;
  m.dst_port = destination.port;
  m.src_ip = to_address(client.address);
  m.src_port = client.port;
  if (fake_ips && fake_ips->contains(destination.address)) {
    auto name = fake_ips->name_for(destination.address);
    if (!name) return std::nullopt;
    m.host = std::move(*name);
  } else {
    m.dst_ip = to_address(destination.address);
  }
  return m;
}

std::string target_text(const ConnectionMetadata& m) {
  return (m.host.empty() ? m.dst_ip->to_string() : m.host) + ":" + std::to_string(m.dst_port);
}

struct UdpFlow {
  ip::Endpoint4 client, destination;
  proto::SocksAddress to;  // the destination as the outbound is told it: a fake IP's name
  std::shared_ptr<PacketSession> session;  // null while dialling
  std::deque<std::vector<std::uint8_t>> queued;
  std::shared_ptr<TrackedConnection> tracked;
  Clock::time_point deadline;
  bool failed = false;
};

}  // namespace

struct TunInbound::State {
  State(IoPool& p, SessionSet& s, InboundHandler& h, Strand strand, int fd, bool with_header,
        const TunPrefix& address, std::uint16_t port, TunDns d)
      : pool(p), sessions(s), handler(h), strand(strand), device(strand, fd), vnet(with_header), gateway{},
        dns(std::move(d)),
        nat(ip::Address4{address.address[0], address.address[1], address.address[2], address.address[3]},
            peer_address(address), port) {
    std::copy_n(address.address.begin(), 4, gateway.begin());
  }

  IoPool& pool;
  SessionSet& sessions;
  InboundHandler& handler;
  Strand strand;
  asio::posix::stream_descriptor device;  // read on strand; written from any thread
  // Every packet is led by an ip::VnetHeader both ways (the device does offloads).
  bool vnet;
  ip::Address4 gateway;
  TunDns dns;
  TcpNat nat;
  std::map<std::pair<ip::Endpoint4, ip::Endpoint4>, std::shared_ptr<UdpFlow>> flows;  // on strand
  std::function<void()> stop_reader, stop_acceptor;

  // One write is one packet; a full device queue drops it, as a link would.
  // A packet built here is whole: its header asks nothing of the kernel.
  void send(std::span<const std::uint8_t> packet) {
    if (packet.empty()) return;
    if (!vnet) {
      (void)!::write(device.native_handle(), packet.data(), packet.size());
      return;
    }
    ip::VnetHeader header{};
    std::array<iovec, 2> parts{iovec{&header, sizeof header},
                               iovec{const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    (void)!::writev(device.native_handle(), parts.data(), static_cast<int>(parts.size()));
  }
  // A frame as it was read, header and all, after its packet was rewritten.
  void send_frame(std::span<const std::uint8_t> frame) {
    (void)!::write(device.native_handle(), frame.data(), frame.size());
  }
};

namespace {

using State = TunInbound::State;

asio::awaitable<void> tcp_session(tcp::socket socket, TcpFlow flow, InboundHandler& handler,
                                  std::shared_ptr<FakeIpPool> fake_ips, std::function<void()> close) {
  auto deadline = Clock::now() + handler.timeouts().handshake;
  auto metadata = metadata_for(flow.client, flow.destination, Network::tcp, fake_ips.get());
  if (!metadata) co_return;
  auto run = [&]() -> asio::awaitable<void> {
    try {
      auto opened = co_await handler.open(std::move(*metadata), std::string(inbound_name), close);
      // Closing the accepted socket resets the application's connection.
      if (!opened.stream) co_return;
      SocketStream client(std::move(socket));
      co_await relay(client, *opened.stream, RelayCounters{handler.meter(), *opened.tracked}, deadline,
                     handler.timeouts().idle);
    } catch (...) {
      const auto e = std::current_exception();
      handler.log(log_level_of(e), "tun connection ended: " + describe(e));
    }
  };
  co_await (run() || watchdog(deadline));
}

bool hijacked(const TunDns& dns, const std::vector<ip::Endpoint4>& list, const ip::Endpoint4& destination) {
  if (!dns.responder) return false;
  return std::any_of(list.begin(), list.end(), [&](const ip::Endpoint4& h) {
    return h.port == destination.port && (h.address == ip::Address4{} || h.address == destination.address);
  });
}

// DNS over TCP (RFC 7766) to a hijacked address: each framed query answered
// in turn until the client closes or stays silent past the handshake time-out.
asio::awaitable<void> dns_tcp_session(tcp::socket socket, std::shared_ptr<DnsHijackResponder> responder,
                                      std::chrono::milliseconds idle) {
  std::vector<std::uint8_t> in;
  std::array<std::uint8_t, 4096> chunk{};
  asio::steady_timer timer(socket.get_executor());
  for (;;) {
    auto frame = proto::parse_dns_tcp(in);
    if (frame.status == proto::DecodeStatus::ok) {
      const std::vector<std::uint8_t> query(frame.message.begin(), frame.message.end());
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frame.consumed));
      std::vector<std::uint8_t> framed;
      if (!proto::frame_dns_tcp(co_await responder->answer(query), framed)) co_return;
      if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(framed), use_tuple); ec) co_return;
      continue;
    }
    if (frame.status != proto::DecodeStatus::incomplete || in.size() > 65537) co_return;
    timer.expires_after(idle);
    auto read = co_await (socket.async_read_some(asio::buffer(chunk), use_tuple) || timer.async_wait(use_tuple));
    if (read.index() == 1) co_return;
    auto [ec, n] = std::get<0>(read);
    if (ec) co_return;
    in.insert(in.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<State> state) {
  // Flows from the device count against the descriptor limit like any listener's.
  DescriptorReserve reserve(true);
  while (auto accepted = co_await accept_next(acceptor, state->pool, reserve)) {
    error_code ec;
    const auto peer = accepted->socket.remote_endpoint(ec);
    const auto flow = ec ? std::nullopt : state->nat.original(peer.port());
    if (!flow) continue;  // not one of ours: dropped with the socket
    accepted->socket.set_option(tcp::no_delay(true), ec);
    if (hijacked(state->dns, state->dns.hijack_tcp, flow->destination)) {
      state->sessions.spawn(accepted->executor, [socket = std::move(accepted->socket), responder = state->dns.responder,
                                               idle = state->handler.timeouts().handshake](std::function<void()>) mutable {
        return dns_tcp_session(std::move(socket), responder, idle);
      });
      continue;
    }
    state->sessions.spawn(accepted->executor, [socket = std::move(accepted->socket), flow = *flow,
                                             &handler = state->handler,
                                             fake_ips = state->dns.fake_ips](std::function<void()> close) mutable {
      return tcp_session(std::move(socket), flow, handler, fake_ips, std::move(close));
    });
  }
}

asio::awaitable<void> udp_answers(std::shared_ptr<State> state, std::shared_ptr<UdpFlow> flow,
                                  std::size_t mtu) {
  std::vector<std::uint8_t> buffer(65535);
  for (;;) {
    auto [ec, source, n] = co_await flow->session->receive(asio::buffer(buffer));
    if (ec) co_return;
    // Answers come from where the application sent, as a connected socket expects.
    auto packet = ip::udp_packet(flow->destination, flow->client, std::span(buffer).first(n));
    if (packet.size() > mtu) continue;
    flow->deadline = Clock::now() + state->handler.timeouts().udp_idle;
    state->handler.meter().add_down(n);
    flow->tracked->download.fetch_add(n, std::memory_order_relaxed);
    state->send(packet);
  }
}

asio::awaitable<void> udp_idle(std::shared_ptr<UdpFlow> flow) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (flow->deadline > Clock::now()) {
    timer.expires_at(flow->deadline);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
  }
}

asio::awaitable<void> udp_flow(std::shared_ptr<State> state, std::shared_ptr<UdpFlow> flow, std::size_t mtu,
                               std::function<void()> close) {
  auto& handler = state->handler;
  const auto key = std::make_pair(flow->client, flow->destination);
  const auto found = metadata_for(flow->client, flow->destination, Network::udp, state->dns.fake_ips.get());
  UdpRoute route;
  PacketDialResult dialed;
  ConnectionMetadata metadata;
  if (found) {
    metadata = *found;
    route = co_await handler.route_udp(metadata);
    flow->to = metadata.host.empty()
                   ? proto::SocksAddress{proto::SocksAddress::Kind::ipv4, metadata.dst_ip->to_string(), metadata.dst_port}
                   : proto::SocksAddress{proto::SocksAddress::Kind::domain, metadata.host, metadata.dst_port};
  }
  if (route.proxy) {
    Destination destination{flow->to.host, metadata.dst_ip, metadata.dst_port};
    dialed = co_await route.proxy->dial_udp(co_await asio::this_coro::executor, destination, route.context);
  }
  if (!dialed.session) {
    if (route.proxy) handler.log_debug("[UDP] " + target_text(metadata) + " failed: " + dialed.error);
    // Remembered until idle, so a chatty socket is not dialled for every datagram.
    flow->failed = true;
    flow->queued.clear();
    co_await udp_idle(flow);
    state->flows.erase(key);
    co_return;
  }
  flow->session = std::move(dialed.session);
  flow->tracked = make_tracked(metadata, inbound_name, std::move(route.context.chains), route.rule, route.rule_payload,
                               close);
  handler.tracker().add(flow->tracked);
  while (!flow->queued.empty()) {
    const auto payload = std::move(flow->queued.front());
    flow->queued.pop_front();
    handler.meter().add_up(payload.size());
    flow->tracked->upload.fetch_add(payload.size(), std::memory_order_relaxed);
    co_await flow->session->send(flow->to, payload);
  }
  co_await (udp_answers(state, flow, mtu) || udp_idle(flow));
  flow->session->close();
  handler.tracker().remove(flow->tracked->id);
  state->flows.erase(key);
}

asio::awaitable<void> send_udp(std::shared_ptr<State> state, std::shared_ptr<UdpFlow> flow,
                               std::vector<std::uint8_t> payload) {
  state->handler.meter().add_up(payload.size());
  flow->tracked->upload.fetch_add(payload.size(), std::memory_order_relaxed);
  co_await flow->session->send(flow->to, payload);
}

asio::awaitable<void> answer_dns(std::shared_ptr<State> state, ip::Packet4 packet, std::vector<std::uint8_t> query) {
  const auto response = co_await state->dns.responder->answer(std::move(query));
  // As from the address asked, whatever it was.
  if (!response.empty()) state->send(ip::udp_packet(packet.destination, packet.source, response));
}

void on_udp(const std::shared_ptr<State>& state, std::span<const std::uint8_t> bytes, const ip::Packet4& packet,
            std::size_t mtu) {
  const auto key = std::make_pair(packet.source, packet.destination);
  std::vector<std::uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(packet.payload_at), bytes.end());
  if (hijacked(state->dns, state->dns.hijack, packet.destination)) {
    state->sessions.spawn(state->strand, [state, packet, payload = std::move(payload)](std::function<void()>) mutable {
      return answer_dns(state, packet, std::move(payload));
    });
    return;
  }
  const auto idle = state->handler.timeouts().udp_idle;
  auto found = state->flows.find(key);
  if (found == state->flows.end()) {
    if (state->flows.size() >= max_udp_flows) return;
    auto flow = std::make_shared<UdpFlow>();
    flow->client = packet.source;
    flow->destination = packet.destination;
    flow->deadline = Clock::now() + idle;
    flow->queued.push_back(std::move(payload));
    state->flows.emplace(key, flow);
    state->sessions.spawn(state->strand, [state, flow, mtu](std::function<void()> close) {
      return udp_flow(state, flow, mtu, std::move(close));
    });
    return;
  }
  auto flow = found->second;
  if (flow->failed) return;
  flow->deadline = Clock::now() + idle;
  if (!flow->session) {
    if (flow->queued.size() < max_queued) flow->queued.push_back(std::move(payload));
    return;
  }
  asio::co_spawn(state->strand, send_udp(state, flow, std::move(payload)), asio::detached);
}

// One frame read from the device: the packet, led by its virtio_net_hdr when
// the device has one (ip::VnetHeader).
void on_frame(const std::shared_ptr<State>& state, std::span<std::uint8_t> frame, std::size_t mtu) {
  ip::VnetHeader header{};
  if (state->vnet) {
    if (frame.size() < sizeof header) return;
    std::memcpy(&header, frame.data(), sizeof header);
  }
  const auto bytes = frame.subspan(state->vnet ? sizeof header : 0);
  if (ip::version(bytes) == 6) {
    state->send(ip::refuse_ipv6(bytes));
    return;
  }
  auto packet = ip::parse(bytes);
  if (!packet) return;
  switch (packet->protocol) {
    case ip::Protocol::tcp:
      // A partial checksum (offload) is left for the kernel to finish after
      // the rewrite; one that does not start at the TCP header is not ours to move.
      if (header.flags & ip::VnetHeader::needs_checksum) {
        if (header.csum_start != packet->header_size || header.csum_offset != 16) return;
        packet->checksum_partial = true;
      }
      // A segment of up to 64 KiB goes back as one, with its header unchanged.
      if (state->nat.rewrite(bytes, *packet, Clock::now())) state->send_frame(frame);
      break;
    case ip::Protocol::udp:
      on_udp(state, bytes.first(static_cast<std::size_t>(bytes[2] << 8 | bytes[3])), *packet, mtu);
      break;
    case ip::Protocol::icmp:
      // Answered here: a ping through a node would not mean the same thing.
      if (packet->icmp_echo_request) state->send(ip::echo_reply(bytes, *packet));
      break;
  }
}

asio::awaitable<void> read_loop(std::shared_ptr<State> state, std::size_t mtu) {
  // The largest segment the kernel hands over with offloads, and its header.
  std::vector<std::uint8_t> buffer(sizeof(ip::VnetHeader) + 65536);
  const int fd = state->device.native_handle();
  for (;;) {
    auto [ec, n] = co_await state->device.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) continue;
    // Then whatever else is queued, without a trip through the reactor for each.
    for (std::size_t read = 1;; ++read) {
      on_frame(state, std::span(buffer).first(n), mtu);
      if (read == max_batch) break;
      const ssize_t more = ::read(fd, buffer.data(), buffer.size());
      if (more <= 0) break;  // drained (the descriptor does not block), or gone
      n = static_cast<std::size_t>(more);
    }
  }
}

}  // namespace

std::unique_ptr<TunInbound> TunInbound::open(IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                                             int tun_fd, const TunPrefix& address, int mtu, TunDns dns,
                                             std::string& error) {
  if (address.v6) {
    error = "the TUN device needs an IPv4 address";
    return nullptr;
  }
  auto strand = asio::make_strand(pool.next_worker());
  tcp::acceptor acceptor(strand);
  const tcp::endpoint endpoint(to_address({address.address[0], address.address[1], address.address[2],
                                           address.address[3]}),
                               0);
  error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  const auto port = ec ? 0 : acceptor.local_endpoint(ec).port();
  if (ec) {
    error = "cannot listen on the TUN device's address " + endpoint.address().to_string() + ": " + ec.message();
    return nullptr;
  }
  const int fd = dup(tun_fd);
  if (fd < 0) {
    error = "cannot use the TUN device: " + std::string(std::strerror(errno));
    return nullptr;
  }
  // Asked for offloads, the helper opens the device with a virtio_net_hdr.
  ifreq ifr{};
  const bool vnet = ioctl(fd, TUNGETIFF, &ifr) == 0 && (ifr.ifr_flags & IFF_VNET_HDR) != 0;
  auto state = std::make_shared<State>(pool, sessions, handler, strand, fd, vnet, address, port, std::move(dns));
  // Drained in batches with plain reads: those must not block.
  state->device.non_blocking(true, ec);
  if (ec) {
    error = "cannot use the TUN device: " + ec.message();
    return nullptr;
  }
  state->stop_acceptor =
      sessions.spawn(strand, [acceptor = std::move(acceptor), state](std::function<void()>) mutable {
        return accept_loop(std::move(acceptor), state);
      });
  state->stop_reader = sessions.spawn(strand, [state, mtu](std::function<void()>) {
    return read_loop(state, static_cast<std::size_t>(mtu));
  });
  return std::unique_ptr<TunInbound>(new TunInbound(state));
}

TunInbound::~TunInbound() { stop(); }

void TunInbound::stop() {
  if (!state_) return;
  state_->stop_acceptor();
  state_->stop_reader();
  state_.reset();
}

}  // namespace clash

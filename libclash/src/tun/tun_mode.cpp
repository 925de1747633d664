#include "tun/tun_mode.hpp"

#include "dns/dns_hijack_responder.hpp"
#include "dns/fake_ip_pool.hpp"
#include "tun/default_route.hpp"
#include "tun/tun_helper_client.hpp"
#include "tun/tun_inbound.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;

// Calls gone once the helper's end of the socket closes; never when cancelled.
asio::awaitable<void> helper_watch(int fd, std::function<void()> gone) {
  asio::posix::stream_descriptor control(co_await asio::this_coro::executor, fd);
  auto [ec] = co_await control.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
  if (!ec) gone();
}

// Calls changed after every batch of routing or link news from the kernel.
asio::awaitable<void> route_watch(int fd, std::function<void()> changed) {
  asio::posix::stream_descriptor news(co_await asio::this_coro::executor, fd);
  std::vector<char> buffer(65536);
  for (;;) {
    auto [ec, n] = co_await news.async_read_some(asio::buffer(buffer), use_tuple);
    // Overrun (ENOBUFS) only means some news was lost: look again anyway.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    changed();
  }
}

// "udp://" and "tcp://" entries take one transport, bare ones both.
void add_hijacks(const std::vector<std::string>& entries, TunDns& dns) {
  for (const auto& entry : entries) {
    const bool udp_only = entry.rfind("udp://", 0) == 0;
    const bool tcp_only = entry.rfind("tcp://", 0) == 0;
    const auto text = udp_only || tcp_only ? entry.substr(6) : entry;
    const auto colon = text.rfind(':');
    ip::Endpoint4 hijack{{0, 0, 0, 0}, static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1)))};
    if (const auto host = TunPrefix::parse(text.substr(0, colon)))  // "any" stays 0.0.0.0
      std::copy_n(host->address.begin(), 4, hijack.address.begin());
    if (!tcp_only) dns.hijack.push_back(hijack);
    if (!udp_only) dns.hijack_tcp.push_back(hijack);
  }
}

}  // namespace

TunMode::TunMode(const TunConfig& config, IoPool& pool, SessionSet& sessions, InboundHandler& handler,
                 Logger& logger, CurrentDns dns)
    : config_(config), pool_(pool), sessions_(sessions), handler_(handler), logger_(logger), dns_(std::move(dns)) {
  if (config_.auto_route) outbound_interface_ = current_default_interface(config_.device);
}

// The device goes last: the helper then removes its routes, rules and the device.
TunMode::~TunMode() { stop_inbound(); }

void TunMode::start(const Profile& profile) {
  TunRequest request;
  request.name = config_.device;
  request.address4 = *TunPrefix::parse(config_.inet4_address);  // checked by the parser
  request.mtu = config_.mtu;
  request.auto_route = config_.auto_route;
  request.offload = true;
  // IPv6 is not carried; taking it too lets the device refuse it at once
  // rather than leave it to pass outside the rules.
  if (config_.auto_route && config_.mtu >= kTunMinMtu6 && machine_has_ipv6_default_route(config_.device))
    request.address6 = TunPrefix::parse("fdfe:dcba:9876::1/126");
  // Node servers given by address stay outside the device even for sockets
  // that are not kept on the outbound device.
  for (const auto& proxy : profile.proxies) {
    const auto server = TunPrefix::parse(proxy.server);
    if (server && !server->v6 && proxy.server.find('/') == std::string::npos &&
        request.excludes.size() < kTunMaxExcludes)
      request.excludes.push_back(*server);
  }
  if (config_.auto_route && outbound_interface_.empty())
    logger_.write(LogLevel::warning, "TUN: no default route found; the engine's own connections are not pinned");

  TunDns dns;
  add_hijacks(config_.dns_hijack, dns);
  if (profile.dns.enhanced_mode == DnsConfig::EnhancedMode::fake_ip) {
    std::lock_guard lock(mutex_);  // a flush may read it from another thread
    fake_ips_ = std::make_shared<FakeIpPool>(profile.dns.fake_ip_range,
                                             std::vector<std::string>{request.address4.network().text()});
  }
  if (fake_ips_ && !profile.dns.enable)
    logger_.write(LogLevel::warning,
                  "TUN: fake-IP without \"dns.enable\": names are resolved by the system, whose queries may come "
                  "back through the device");
  if (!dns.hijack.empty() || !dns.hijack_tcp.empty() || fake_ips_) {
    dns_hijack_ = std::make_shared<DnsHijackResponder>(fake_ips_, profile.dns.fake_ip_filter,
                                                       [this](std::string name) { return resolve(std::move(name)); });
    dns.responder = dns_hijack_;
  }
  dns.fake_ips = fake_ips_;

  auto started = start_tun_helper(tun_helper_command(), request);
  if (auto* error = std::get_if<std::string>(&started)) {
    logger_.write(LogLevel::error, "TUN mode is off: " + *error);
    return;
  }
  auto device = std::move(std::get<std::unique_ptr<TunDevice>>(started));
  std::string error;
  auto inbound =
      TunInbound::open(pool_, sessions_, handler_, device->fd(), request.address4, request.mtu, std::move(dns), error);
  if (!inbound) {
    logger_.write(LogLevel::error, "TUN mode is off: " + error);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    inbound_ = std::move(inbound);
  }
  watch_helper();
  if (config_.auto_route) follow_default_route();
  const auto outbound = outbound_interface();
  logger_.write(LogLevel::info, "TUN device " + request.name + " carries traffic (" + request.address4.text() +
                                    (outbound.empty() ? "" : ", own connections through " + outbound) + ")");
}

std::string TunMode::outbound_interface() const {
  std::lock_guard lock(mutex_);
  return outbound_interface_;
}

void TunMode::reload(const Profile& profile) {
  if (dns_hijack_) dns_hijack_->set_filter(profile.dns.fake_ip_filter);
}

void TunMode::flush_fake_ips() {
  std::shared_ptr<FakeIpPool> pool;
  {
    std::lock_guard lock(mutex_);
    pool = fake_ips_;
  }
  if (!pool) return;
  pool->clear();
  logger_.write(LogLevel::info, "TUN: fake-IP mapping flushed");
}

void TunMode::stop_inbound() {
  std::unique_ptr<TunDevice> device;
  {
    std::lock_guard lock(mutex_);
    inbound_.reset();
    device = std::move(device_);
  }
  device.reset();  // waits for the helper's clean-up
}

void TunMode::turn_off(const std::string& reason) {
  bool was_on = false;
  {
    std::lock_guard lock(mutex_);
    was_on = static_cast<bool>(device_);
  }
  if (!was_on) return;
  logger_.write(LogLevel::error, reason);
  stop_inbound();
}

asio::awaitable<std::vector<asio::ip::address>> TunMode::resolve(std::string name) {
  auto resolver = dns_();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
  auto result = co_await (resolver->resolve(std::move(name)) || timer.async_wait(use_tuple));
  if (result.index() == 0) co_return std::get<0>(result);
  co_return std::vector<asio::ip::address>{};
}

void TunMode::watch_helper() {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (device_) fd = dup(device_->control_fd());
  }
  if (fd < 0) return;
  sessions_.spawn(asio::make_strand(pool_.control()), [this, fd](std::function<void()>) {
    return helper_watch(fd, [this] { turn_off("the TUN helper has stopped; TUN mode is off"); });
  });
}

void TunMode::follow_default_route() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
    ::close(fd);
    return;
  }
  sessions_.spawn(asio::make_strand(pool_.control()), [this, fd](std::function<void()>) {
    return route_watch(fd, [this] {
      const auto now = current_default_interface(config_.device);
      {
        std::lock_guard lock(mutex_);
        if (now.empty() || now == outbound_interface_) return;
        outbound_interface_ = now;
      }
      if (auto resolver = dns_()) resolver->set_interface(now);
      logger_.write(LogLevel::info, "TUN: the default route moved; own connections now through " + now);
    });
  });
}

}  // namespace clash

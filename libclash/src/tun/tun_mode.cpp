/*
 * Runs the TUN device as a switch that can be turned on and off while the engine is running.
 * Callers such as apply_profile() and set_enabled() record what is wanted under mutex_ and signal
 * changed_; the thread in run() compares that with phase_ and does the slow work in start() and
 * stop_device() with the mutex released. An eventfd lets a switch-off reach a start that is still
 * waiting for the helper. While the device is on, two coroutines watch the helper's socket and the
 * kernel's routes, and report back through the same mutex-guarded fields.
 */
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
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;

// Calls gone once the helper's end of the socket closes; never when cancelled.
asio::awaitable<void> helper_watch(int fd, std::function<void()> gone) {
  // The descriptor takes over fd and closes it when the coroutine ends, so the caller must hand in
  // one that nobody else closes.
  asio::posix::stream_descriptor control(co_await asio::this_coro::executor, fd);
  // A closed peer makes the socket readable, so waiting is enough and nothing is read from it.
  auto [ec] = co_await control.async_wait(asio::posix::stream_descriptor::wait_read, use_tuple);
  if (!ec) gone();
}

// Calls changed after every batch of routing or link news from the kernel.
asio::awaitable<void> route_watch(int fd, std::function<void()> changed) {
  asio::posix::stream_descriptor news(co_await asio::this_coro::executor, fd);
  std::vector<char> buffer(65536);
  for (;;) {
    // The messages are not parsed: their arrival is the signal, and the callback looks up the
    // current route itself.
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

// Everything but "enable": a change of these starts a device that is on again.
bool same_settings(const TunConfig& a, const TunConfig& b) {
  return a.stack == b.stack && a.device == b.device && a.auto_route == b.auto_route &&
         a.auto_detect_interface == b.auto_detect_interface && a.strict_route == b.strict_route && a.mtu == b.mtu &&
         a.inet4_address == b.inet4_address && a.dns_hijack == b.dns_hijack;
}

// Indexed by the numeric value of Phase, so the names must keep the order of that enum.
const char* phase_name(int phase) {
  static constexpr const char* names[] = {"off", "starting", "on", "stopping"};
  return names[phase];
}

}  // namespace

TunMode::TunMode(IoPool& pool, SessionSet& sessions, InboundHandler& handler, Logger& logger, CurrentDns dns)
    : pool_(pool), sessions_(sessions), handler_(handler), logger_(logger), dns_(std::move(dns)) {
  // Non-blocking, because run() drains it before each start and would otherwise hang there when no
  // cancel is pending.
  cancel_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TunMode::~TunMode() {
  // The worker may still be using cancel_fd_ in a start, so it has to be joined before the
  // descriptor is closed.
  stop();
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

void TunMode::apply_profile(std::shared_ptr<const Profile> profile) {
  std::shared_ptr<DnsHijackResponder> hijack;
  {
    std::lock_guard lock(mutex_);
    const TunConfig& next = profile->tun;
    const bool first = !have_profile_;
    // Only a change of "enable" between profiles moves the switch. If the profile says off, the
    // user turned TUN on and a reload still says off, wanted_ stays true and the device keeps
    // running.
    const bool enable_changed = first || config_.enable != next.enable;
    const bool settings_changed = !first && !same_settings(config_, next);
    profile_ = profile;
    config_ = next;
    have_profile_ = true;
    if (enable_changed) wanted_ = next.enable;
    // With the device off there is nothing to restart: the next start reads config_ afresh.
    if (settings_changed && phase_ != Phase::off) restart_ = true;
    // A profile without TUN mode costs no thread.
    if ((wanted_ || restart_) && !worker_.joinable() && !quit_) worker_ = std::thread([this] { run(); });
    // Wakes a start that is waiting for the helper. With no start under way the count just stays
    // in the eventfd until run() drains it.
    if (!wanted_ && cancel_fd_ >= 0) (void)!eventfd_write(cancel_fd_, 1);
    changed_.notify_all();
    hijack = dns_hijack_;
  }
  // The filter is not among the settings compared above, so a running responder gets it here
  // without a restart. The copied pointer keeps the responder alive if the worker drops
  // dns_hijack_ meanwhile.
  if (hijack) hijack->set_filter(profile->dns.fake_ip_filter);
}

void TunMode::set_enabled(bool on) {
  std::lock_guard lock(mutex_);
  // Before the first profile there is no configuration to start from, and after stop() no worker
  // may be created again.
  if (quit_ || !have_profile_) return;
  wanted_ = on;
  if (on) error_.clear();
  if (on && !worker_.joinable()) worker_ = std::thread([this] { run(); });
  if (!on && cancel_fd_ >= 0) (void)!eventfd_write(cancel_fd_, 1);
  changed_.notify_all();
}

nlohmann::ordered_json TunMode::status() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json out;
  // What was asked shows at once, before the worker takes it up.
  auto phase = phase_;
  if (phase == Phase::off && wanted_) phase = Phase::starting;
  // A running device that awaits a restart also shows as "stopping", and as "enable" false,
  // although wanted_ is still true.
  if ((phase == Phase::on && (!wanted_ || restart_)) || (phase == Phase::starting && !wanted_)) phase = Phase::stopping;
  out["enable"] = phase == Phase::on;
  out["state"] = phase_name(static_cast<int>(phase));
  out["device"] = config_.device;
  out["error"] = error_;
  return out;
}

std::string TunMode::outbound_interface() const {
  std::lock_guard lock(mutex_);
  return outbound_interface_;
}

void TunMode::flush_fake_ips() {
  std::shared_ptr<FakeIpPool> pool;
  {
    std::lock_guard lock(mutex_);
    // Clearing the pool leaves the object in place, so a running inbound and responder go on
    // sharing the same one.
    pool = fake_ips_;
  }
  if (!pool) return;
  pool->clear();
  logger_.write(LogLevel::info, "TUN: fake-IP mapping flushed");
}

// Final: quit_ is not reset, so later calls to set_enabled() do nothing. A second call finds no
// worker and no device left and returns without harm.
void TunMode::stop() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    wanted_ = false;
    if (cancel_fd_ >= 0) (void)!eventfd_write(cancel_fd_, 1);
    changed_.notify_all();
    // Moved out so that the join happens without the mutex, which the worker needs in order to
    // finish.
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
  stop_device();  // the device goes last: the helper then removes its routes, rules and the device
  std::lock_guard lock(mutex_);
  phase_ = Phase::off;
}

// The one thread that starts and stops the device, so neither blocks the
// controller or a connection thread.
void TunMode::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Between rounds phase_ is either on or off here. A restart takes two rounds: on with restart_
    // set stops the device, then wanted_ differs from the off phase and the next round starts it.
    changed_.wait(lock, [&] {
      const bool on = phase_ == Phase::on;
      return quit_ || wanted_ != on || (on && restart_);
    });
    if (quit_) return;
    if (phase_ == Phase::on) {
      phase_ = Phase::stopping;
      const bool gone = !error_.empty();  // set only by helper_gone while on
      lock.unlock();
      stop_device();
      logger_.write(gone ? LogLevel::error : LogLevel::info,
                    gone ? "the TUN helper has stopped; TUN mode is off" : "TUN mode is off");
      lock.lock();
      phase_ = Phase::off;
      // A reload that came in during the stop needs no restart of its own, since the next start
      // copies the newest config_.
      restart_ = false;
      continue;
    }
    phase_ = Phase::starting;
    error_.clear();
    // Drained while the mutex is held: a switch-off after the unlock below writes a new count,
    // which this start will see.
    eventfd_t ignored = 0;
    (void)!eventfd_read(cancel_fd_, &ignored);  // a cancel meant for an earlier start
    // Copies, because a reload may replace both members while start() runs without the mutex.
    const auto config = config_;
    const auto profile = profile_;
    restart_ = false;  // set again by a reload during the start: then it starts once more
    lock.unlock();
    auto error = start(config, *profile);
    lock.lock();
    // An empty error does not prove success, as a cancelled start returns one too; the published
    // inbound_ does.
    if (inbound_) {
      phase_ = Phase::on;
    } else {
      // After a cancel wanted_ is left as it is, so a user who switched off and on again during
      // the start gets a new one in the next round.
      phase_ = Phase::off;
      if (!error.empty()) {
        // The switch goes back off: the next start is the user's to ask for.
        wanted_ = false;
        error_ = error;
      }
    }
  }
}

// Runs on the worker without the mutex and blocks while the helper works. Members are published at
// the end, once device and inbound both exist; an earlier return leaves them untouched.
std::string TunMode::start(const TunConfig& config, const Profile& profile) {
  // Read before the helper changes any route.
  const auto outbound = config.auto_route ? current_default_interface(config.device) : std::string();
  TunRequest request;
  request.name = config.device;
  request.address4 = *TunPrefix::parse(config.inet4_address);  // checked by the parser
  request.mtu = config.mtu;
  request.auto_route = config.auto_route;
  request.strict_route = config.auto_route && config.strict_route;
  request.offload = true;
  // IPv6 is not carried; taking it too lets the device refuse it at once
  // rather than leave it to pass outside the rules.
  if (config.auto_route && config.mtu >= kTunMinMtu6 && machine_has_ipv6_default_route(config.device))
    request.address6 = TunPrefix::parse("fdfe:dcba:9876::1/126");
  // Node servers given by address stay outside the device even for sockets
  // that are not kept on the outbound device.
  for (const auto& proxy : profile.proxies) {
    // Servers given by host name do not parse as an address and are passed over, as are IPv6 ones
    // and text with a prefix length. Past kTunMaxExcludes the remaining nodes are left out.
    const auto server = TunPrefix::parse(proxy.server);
    if (server && !server->v6 && proxy.server.find('/') == std::string::npos &&
        request.excludes.size() < kTunMaxExcludes)
      request.excludes.push_back(*server);
  }
  if (config.auto_route && outbound.empty())
    logger_.write(LogLevel::warning, "TUN: no default route found; the engine's own connections are not pinned");

  TunDns dns;
  add_hijacks(config.dns_hijack, dns);
  std::shared_ptr<FakeIpPool> fake_ips;
  if (profile.dns.enhanced_mode == DnsConfig::EnhancedMode::fake_ip) {
    // Kept across stops and starts: programs hold on to the addresses they were given.
    const auto network = request.address4.network().text();
    // The pool depends on the range and on the device's own network, which is handed to it as
    // well. If either changes, the key differs and a new pool replaces the old one, along with its
    // mappings.
    const auto key = profile.dns.fake_ip_range + " " + network;
    std::lock_guard lock(mutex_);
    if (!fake_ips_ || fake_ip_key_ != key) {
      fake_ips_ = std::make_shared<FakeIpPool>(profile.dns.fake_ip_range, std::vector<std::string>{network});
      fake_ip_key_ = key;
    }
    fake_ips = fake_ips_;
  }
  if (fake_ips && !profile.dns.enable)
    logger_.write(LogLevel::warning,
                  "TUN: fake-IP without \"dns.enable\": names are resolved by the system, whose queries may come "
                  "back through the device");
  std::shared_ptr<DnsHijackResponder> hijack;
  // Fake IPs need the responder even with no hijacked address configured. Without fake-IP it gets
  // a null pool.
  if (!dns.hijack.empty() || !dns.hijack_tcp.empty() || fake_ips) {
    hijack = std::make_shared<DnsHijackResponder>(fake_ips, profile.dns.fake_ip_filter,
                                                  [this](std::string name) { return resolve(std::move(name)); });
    dns.responder = hijack;
  }
  dns.fake_ips = fake_ips;

  auto started = start_tun_helper(tun_helper_command(), request, std::chrono::seconds(60), cancel_fd_);
  if (auto* error = std::get_if<std::string>(&started)) {
    // A cancel is the user's own wish, so it is neither logged nor reported as an error.
    if (*error == kTunStartCancelled) return {};
    logger_.write(LogLevel::error, "TUN mode is off: " + *error);
    return *error;
  }
  auto device = std::move(std::get<std::unique_ptr<TunDevice>>(started));
  std::string error;
  auto inbound =
      TunInbound::open(pool_, sessions_, handler_, device->fd(), request.address4, request.mtu, std::move(dns), error);
  // Returning here destroys the local device, so a failed inbound does not leave it behind.
  if (!inbound) {
    logger_.write(LogLevel::error, "TUN mode is off: " + error);
    return error;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    inbound_ = std::move(inbound);
    dns_hijack_ = hijack;
    outbound_interface_ = outbound;
    // Each start and each stop takes a new number, which lets helper_gone() tell its own device
    // from a later one.
    generation = ++generation_;
  }
  set_dns_interface(outbound);
  watch_helper(generation);
  if (config.auto_route) follow_default_route();
  logger_.write(LogLevel::info, "TUN device " + request.name + " carries traffic (" + request.address4.text() +
                                    (outbound.empty() ? "" : ", own connections through " + outbound) + ")");
  return {};
}

// Called by the worker, and by stop() once the worker is joined. The members are emptied under the
// mutex and torn down outside it, since the teardown can take long and the watchers' callbacks
// need the same mutex.
void TunMode::stop_device() {
  std::unique_ptr<TunInbound> inbound;
  std::unique_ptr<TunDevice> device;
  std::function<void()> stop_helper_watch, stop_route_watch;
  {
    std::lock_guard lock(mutex_);
    ++generation_;  // the helper's end of the socket closing now is ours
    inbound = std::move(inbound_);
    device = std::move(device_);
    stop_helper_watch = std::exchange(stop_helper_watch_, nullptr);
    stop_route_watch = std::exchange(stop_route_watch_, nullptr);
    dns_hijack_.reset();
    outbound_interface_.clear();
  }
  // Device and inbound are published together, so without a device there is nothing to undo.
  if (!device) return;
  if (stop_route_watch) stop_route_watch();
  if (stop_helper_watch) stop_helper_watch();
  // Goes before the device whose packets it reads, and before the connections are closed below.
  inbound.reset();
  // Their packets can no longer reach the programs that opened them.
  handler_.tracker().close_inbound("tun");
  set_dns_interface({});
  device.reset();  // waits for the helper's clean-up
}

// Runs on the pool, so it just records the loss and leaves the teardown to the worker. If the
// watch began with generation 1 and a stop has since made it 2, the call is ignored. Clearing
// wanted_ keeps the worker from starting again by itself, and error_ survives the stop for
// status() to show.
void TunMode::helper_gone(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || phase_ != Phase::on) return;
  wanted_ = false;
  error_ = "the TUN helper has stopped";
  changed_.notify_all();
}

void TunMode::set_dns_interface(const std::string& name) {
  // The resolver is asked for at each use, as it may have been replaced or be absent. An empty
  // name lifts the pinning.
  if (auto resolver = dns_()) resolver->set_interface(name);
}

asio::awaitable<std::vector<asio::ip::address>> TunMode::resolve(std::string name) {
  auto resolver = dns_();
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
  // Whichever finishes first cancels the other. Index 0 is the resolver's answer; if the five
  // seconds run out first, the caller gets an empty list.
  auto result = co_await (resolver->resolve(std::move(name)) || timer.async_wait(use_tuple));
  if (result.index() == 0) co_return std::get<0>(result);
  co_return std::vector<asio::ip::address>{};
}

void TunMode::watch_helper(std::uint64_t generation) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    // The watch closes its descriptor when it ends, so it works on a duplicate and the device
    // keeps its own.
    if (device_) fd = dup(device_->control_fd());
  }
  if (fd < 0) return;
  auto stop = sessions_.spawn(asio::make_strand(pool_.control()), [this, fd, generation](std::function<void()>) {
    return helper_watch(fd, [this, generation] { helper_gone(generation); });
  });
  std::lock_guard lock(mutex_);
  stop_helper_watch_ = std::move(stop);
}

// If the socket cannot be opened or bound, TUN mode still works, but stays with the interface
// found at the start.
void TunMode::follow_default_route() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return;
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  // Link news is needed besides IPv4 routes, since an interface going down or coming up can also
  // move the default route.
  groups.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
    ::close(fd);
    return;
  }
  auto stop = sessions_.spawn(asio::make_strand(pool_.control()), [this, fd](std::function<void()>) {
    return route_watch(fd, [this] {
      std::string device;
      {
        std::lock_guard lock(mutex_);
        if (!device_) return;
        device = config_.device;
      }
      const auto now = current_default_interface(device);
      {
        std::lock_guard lock(mutex_);
        // Checked again because the mutex was free during the lookup and the device may be gone.
        // An empty result keeps the last interface: going from wlan0 to no route and then to eth0
        // causes one change, to eth0.
        if (!device_ || now.empty() || now == outbound_interface_) return;
        outbound_interface_ = now;
      }
      if (auto resolver = dns_()) resolver->set_interface(now);
      logger_.write(LogLevel::info, "TUN: the default route moved; own connections now through " + now);
    });
  });
  std::lock_guard lock(mutex_);
  stop_route_watch_ = std::move(stop);
}

}  // namespace clash

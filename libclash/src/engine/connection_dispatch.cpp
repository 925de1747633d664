#include "engine/connection_dispatch.hpp"

#include "config/setting_values.hpp"
#include "engine/connect_guard.hpp"
#include "runtime/error_funnel.hpp"

#include <boost/asio/this_coro.hpp>

namespace clash {

bool ConnectionDispatch::needs_auth() const { return parts_.settings.needs_auth(); }

bool ConnectionDispatch::authenticate(std::string_view username, std::string_view password) const {
  return parts_.settings.authenticate(username, password);
}

asio::awaitable<RouteChoice> ConnectionDispatch::route(ConnectionMetadata& metadata, const ProxyTable& table,
                                                      DnsResolver& dns) {
  if (parts_.settings.find_process_mode() == FindProcessMode::always) find_process(metadata);
  co_return co_await choose_route(metadata, table, parts_.settings.mode(), dns,
                                  [this](ConnectionMetadata& m) { find_process(m); });
}

void ConnectionDispatch::find_process(ConnectionMetadata& metadata) {
  metadata.process_checked = true;
  if (parts_.settings.find_process_mode() == FindProcessMode::off) return;
  const auto inbound = parts_.settings.inbound_ports();
  if (auto owner = process_finder_.find(metadata.network, metadata.src_ip, metadata.src_port, inbound)) {
    metadata.process_name = std::move(owner->name);
    metadata.process_path = std::move(owner->path);
  }
}

void ConnectionDispatch::log_match(std::string_view network, const std::string& target, const RouteChoice& choice,
                                   const std::string& via) {
  if (!parts_.logger.enabled(LogLevel::info)) return;
  const auto rule = choice.rule.empty() ? std::string(mode_name(parts_.settings.mode())) : choice.rule;
  parts_.logger.write(LogLevel::info, "[" + std::string(network) + "] " + target + " match " + rule +
                                          (choice.rule_payload.empty() ? "" : "(" + choice.rule_payload + ")") +
                                          " using " + via);
}

asio::any_io_executor ConnectionDispatch::other_worker(const asio::any_io_executor& busy) {
  // Round robin: of two turns in a row, one is another worker.
  for (int turn = 0; turn < 2; ++turn) {
    auto& worker = parts_.pool.next_worker();
    if (&asio::query(busy, asio::execution::context) != &worker) return worker.get_executor();
  }
  return busy;
}

std::vector<std::uint16_t> ConnectionDispatch::own_ports() const {
  const auto [http, socks, mixed] = parts_.settings.inbound_ports();
  return {http, socks, mixed, parts_.controller_port};
}

asio::awaitable<UdpRoute> ConnectionDispatch::route_udp(ConnectionMetadata metadata) {
  auto t = parts_.profile.table();
  auto dns = parts_.profile.dns();
  const auto target = target_text(metadata);
  UdpRoute out;
  // Our own ports are TCP: only the rule for clients on other hosts applies.
  auto guard = std::make_shared<ConnectGuard>(std::vector<std::uint16_t>{}, metadata.src_ip);
  if (metadata.dst_ip && guard->remote_client()) {
    if (auto why = guard->check(*metadata.dst_ip, metadata.dst_port, true); !why.empty()) {
      parts_.logger.write(LogLevel::warning, "[UDP] " + target + " from " + metadata.src_ip.to_string() + " " + why);
      co_return out;
    }
  }
  const auto choice = co_await route(metadata, *t, *dns);
  if (!choice.proxy) {
    parts_.logger.write(LogLevel::warning, "[UDP] " + target + ": the rule's target is not a proxy of this profile");
    co_return out;
  }
  out.proxy = choice.proxy;
  out.context.tls = parts_.tls;
  out.context.dns = dns;
  if (guard->remote_client())
    out.context.may_reach = [guard](const asio::ip::address& address, std::uint16_t port, bool destination) {
      return guard->check(address, port, destination).empty();
    };
  out.context.interface_name = parts_.outbound_interface();
  out.rule = choice.rule;
  out.rule_payload = choice.rule_payload;
  log_match("UDP", target, choice, out.proxy->name());
  co_return out;
}

asio::awaitable<OpenedConnection> ConnectionDispatch::open(ConnectionMetadata metadata, std::string inbound_type,
                                                           std::function<void()> close) {
  const auto target = target_text(metadata);
  // Refused whatever the rules say, before any of them is looked at. The
  // same guard then watches every address the dial connects to, names
  // resolved included.
  auto guard = std::make_shared<ConnectGuard>(own_ports(), metadata.src_ip);
  const auto refused = [&](const std::string& why) {
    parts_.logger.write(LogLevel::warning, "[TCP] " + target + " from " + metadata.src_ip.to_string() + " " + why);
    OpenedConnection failed;
    failed.error = "rejected";
    failed.failure = DialFailure::not_allowed;
    return failed;
  };
  if (metadata.dst_ip) {
    if (auto why = guard->check(*metadata.dst_ip, metadata.dst_port, true); !why.empty()) co_return refused(why);
  }
  auto t = parts_.profile.table();
  auto dns = parts_.profile.dns();
  const auto choice = co_await route(metadata, *t, *dns);
  if (!choice.proxy) {
    parts_.logger.write(LogLevel::warning, "[TCP] " + target + ": the rule's target is not a proxy of this profile");
    OpenedConnection failed;
    failed.error = "no such proxy";
    co_return failed;
  }
  DialContext context;
  context.tls = parts_.tls;
  context.dns = dns;
  context.interface_name = parts_.outbound_interface();
  context.report = [&logger = parts_.logger, target](const std::string& message) {
    logger.write(LogLevel::warning, "[TCP] " + target + " " + message);
  };
  context.may_reach = [guard](const asio::ip::address& address, std::uint16_t port, bool destination) {
    return guard->check(address, port, destination).empty();
  };
  Destination destination{metadata.host.empty() && metadata.dst_ip ? metadata.dst_ip->to_string() : metadata.host,
                          metadata.dst_ip, metadata.dst_port};
  auto dialed = co_await choice.proxy->dial(co_await asio::this_coro::executor, destination, context);
  if (!dialed.stream && !guard->refusal().empty()) co_return refused(guard->refusal());
  if (!dialed.stream) {
    // The node that failed, not the group that chose it.
    const auto& via = context.chains.empty() ? choice.proxy->name() : context.chains.front();
    parts_.logger.write(log_level_of(dialed.failure),
                        "[TCP] " + target + " via " + via + " failed: " + dialed.error);
    OpenedConnection failed;
    failed.error = dialed.error;
    failed.failure = dialed.failure;
    co_return failed;
  }
  auto tracked = make_tracked(std::move(metadata), std::move(inbound_type), std::move(context.chains), choice.rule,
                              choice.rule_payload, std::move(close));
  parts_.tracker.add(tracked);
  co_return OpenedConnection(std::move(dialed.stream), std::move(tracked), &parts_.tracker);
}

}  // namespace clash

#include "engine/route_choice.hpp"

#include "controller/dashboard_json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
}  // namespace

asio::awaitable<RouteChoice> choose_route(ConnectionMetadata& metadata, const ProxyTable& table, Mode mode,
                                          DnsResolver& dns,
                                          const std::function<void(ConnectionMetadata&)>& find_process) {
  RouteChoice out;
  switch (mode) {
    case Mode::direct:
      out.proxy = table.find("DIRECT");
      co_return out;
    case Mode::global:
      out.proxy = table.find("GLOBAL");
      co_return out;
    case Mode::rule:
      break;
  }
  std::size_t from = 0;
  bool resolved = false;
  for (;;) {
    const auto decision = table.router().decide(metadata, from);
    if (decision.status == RouteDecision::Status::needs_ip) {
      if (!resolved && !metadata.host.empty()) {
        resolved = true;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
        auto result = co_await (dns.resolve(metadata.host) || timer.async_wait(use_tuple));
        if (result.index() == 0 && !std::get<0>(result).empty()) metadata.dst_ip = std::get<0>(result).front();
      }
      // Without an address the IP rule cannot match: go on after it.
      from = metadata.dst_ip ? decision.rule_index : decision.rule_index + 1;
      continue;
    }
    if (decision.status == RouteDecision::Status::needs_process) {
      find_process(metadata);
      from = decision.rule_index;
      continue;
    }
    if (decision.rule_index < table.rules().size()) {
      const auto& r = table.rules()[decision.rule_index];
      out.rule = dashboard_rule_name(r.type);
      out.rule_payload = r.payload;
    } else {
      out.rule = "Match";
    }
    out.proxy = table.find(std::string(decision.target));
    co_return out;
  }
}

std::string target_text(const ConnectionMetadata& metadata) {
  return (metadata.host.empty() && metadata.dst_ip ? metadata.dst_ip->to_string() : metadata.host) + ":" +
         std::to_string(metadata.dst_port);
}

}  // namespace clash

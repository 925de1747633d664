#include "outbound/udp_endpoint_resolver.hpp"

#include "dns/dns_resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t cache_limit = 64;
constexpr auto cache_life = std::chrono::seconds(60);
constexpr auto dns_timeout = std::chrono::seconds(5);
using namespace asio::experimental::awaitable_operators;
}  // namespace

asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> UdpEndpointResolver::ask(
    const proto::SocksAddress& address, bool prefer_v4) {
  std::vector<asio::ip::address> found;
  if (dns_) {
    asio::steady_timer timer(resolver_.get_executor(), dns_timeout);
    auto result = co_await (dns_->resolve(address.host) || timer.async_wait(use_tuple));
    if (result.index() == 0) found = std::move(std::get<0>(result));
  } else {
    auto [rec, results] = co_await resolver_.async_resolve(address.host, std::to_string(address.port), use_tuple);
    if (!rec)
      for (const auto& r : results) found.push_back(r.endpoint().address());
  }
  if (found.empty()) co_return std::tuple{error_code(asio::error::host_not_found), asio::ip::udp::endpoint{}};
  auto chosen = found.front();
  for (const auto& ip : found) {
    if (ip.is_v4() == prefer_v4) {
      chosen = ip;
      break;
    }
  }
  co_return std::tuple{error_code{}, asio::ip::udp::endpoint(chosen, address.port)};
}

asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> UdpEndpointResolver::resolve(
    const proto::SocksAddress& address, bool prefer_v4) {
  error_code ec;
  const auto ip = asio::ip::make_address(address.host, ec);
  if (!ec) co_return std::tuple{error_code{}, asio::ip::udp::endpoint(ip, address.port)};
  const auto now = std::chrono::steady_clock::now();
  if (auto it = cache_.find(address); it != cache_.end() && it->second.expires > now)
    co_return std::tuple{error_code{}, it->second.endpoint};
  auto [rec, chosen] = co_await ask(address, prefer_v4);
  if (rec) co_return std::tuple{rec, chosen};
  if (cache_.size() >= cache_limit) cache_.clear();
  cache_.insert_or_assign(Key{address.host, address.port}, Entry{chosen, now + cache_life});
  co_return std::tuple{error_code{}, chosen};
}

}  // namespace clash

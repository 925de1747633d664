#include "outbound/udp_endpoint_resolver.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t cache_limit = 64;
constexpr auto cache_life = std::chrono::seconds(60);
}  // namespace

asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> UdpEndpointResolver::resolve(
    const proto::SocksAddress& address, bool prefer_v4) {
  error_code ec;
  const auto ip = asio::ip::make_address(address.host, ec);
  if (!ec) co_return std::tuple{error_code{}, asio::ip::udp::endpoint(ip, address.port)};
  const auto key = address.host + ":" + std::to_string(address.port);
  const auto now = std::chrono::steady_clock::now();
  if (auto it = cache_.find(key); it != cache_.end() && it->second.expires > now)
    co_return std::tuple{error_code{}, it->second.endpoint};
  auto [rec, results] = co_await resolver_.async_resolve(address.host, std::to_string(address.port), use_tuple);
  if (rec || results.empty()) co_return std::tuple{rec ? rec : asio::error::host_not_found, asio::ip::udp::endpoint{}};
  auto chosen = results.begin()->endpoint();
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4() == prefer_v4) {
      chosen = r.endpoint();
      break;
    }
  }
  if (cache_.size() >= cache_limit) cache_.clear();
  cache_[key] = Entry{chosen, now + cache_life};
  co_return std::tuple{error_code{}, chosen};
}

}  // namespace clash

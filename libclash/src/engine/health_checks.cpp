#include "engine/health_checks.hpp"

#include "group/latency_probe.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace clash {

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto probe_timeout = std::chrono::milliseconds(5000);

// The table keeps the group's members alive while they are measured.
asio::awaitable<void> health_loop(std::shared_ptr<ProxyTable> /*table*/, std::shared_ptr<CheckedGroup> group,
                                  std::shared_ptr<ProbeSlots> slots, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns) {
  auto executor = co_await asio::this_coro::executor;
  const auto& settings = group->health_check();
  if (settings.url.empty()) co_return;
  co_await check_group(executor, *group, slots, probe_timeout, tls, dns);
  if (settings.interval.count() <= 0) co_return;
  asio::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(settings.interval);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    if (settings.lazy && !group->take_used()) continue;
    co_await check_group(executor, *group, slots, probe_timeout, tls, dns);
  }
}

}  // namespace

HealthChecks::HealthChecks(IoPool& pool, SessionSet& sessions, std::shared_ptr<asio::ssl::context> tls)
    : pool_(pool), sessions_(sessions), tls_(std::move(tls)), slots_(ProbeSlots::make(pool.control().get_executor())) {}

void HealthChecks::start(const std::shared_ptr<ProxyTable>& table, std::shared_ptr<DnsResolver> dns) {
  std::vector<std::function<void()>> closes;
  for (const auto& group : table->checked_groups()) {
    closes.push_back(sessions_.spawn(asio::make_strand(pool_.control()),
                                     [table, group, slots = slots_, tls = tls_, dns](std::function<void()>) {
                                       return health_loop(table, group, slots, tls, dns);
                                     }));
  }
  std::lock_guard lock(mutex_);
  for (auto& c : closes_) c();
  closes_ = std::move(closes);
}

asio::awaitable<void> HealthChecks::check_now(CheckedGroup& group, std::shared_ptr<DnsResolver> dns) {
  co_await check_group(asio::make_strand(pool_.control()), group, slots_, probe_timeout, tls_, std::move(dns));
}

void HealthChecks::stop() {
  std::lock_guard lock(mutex_);
  for (auto& c : closes_) c();
  closes_.clear();
}

void HealthChecks::release() { slots_.reset(); }

}  // namespace clash

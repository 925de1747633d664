#include "engine/proxy_queries.hpp"

#include "group/checked_group.hpp"
#include "group/latency_probe.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace clash {

namespace {

ProxyView proxy_view(const Proxy& p) {
  ProxyView out;
  out.name = p.name();
  out.type = p.type_name();
  out.history = p.history();
  if (const auto* g = dynamic_cast<const ProxyGroup*>(&p)) {
    out.group = true;
    out.now = g->now();
    for (const auto& m : g->members()) out.all.push_back(m->name());
  }
  return out;
}

ProxyView unsupported_view(const UnsupportedProxy& u) {
  ProxyView out;
  out.name = u.name;
  out.type = "Unsupported";
  out.unsupported = u;
  return out;
}

// Calls the function once: with the result, or with -1 if the measuring
// coroutine is destroyed first (engine shutdown).
class DelayReply {
 public:
  explicit DelayReply(std::function<void(int)> done) : done_(std::move(done)) {}
  DelayReply(const DelayReply&) = delete;
  DelayReply& operator=(const DelayReply&) = delete;
  ~DelayReply() { send(-1); }
  void send(int delay) {
    if (done_) std::exchange(done_, nullptr)(delay);
  }

 private:
  std::function<void(int)> done_;
};

// The table keeps the proxy's group members alive while it is measured.
asio::awaitable<void> measure_for(std::shared_ptr<ProxyTable> /*table*/, std::shared_ptr<Proxy> proxy, std::string url,
                                  std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns, std::shared_ptr<DelayReply> reply) {
  int delay = -1;
  try {
    delay = co_await measure_delay(co_await asio::this_coro::executor, *proxy, std::move(url), timeout, tls, dns);
  } catch (const std::exception&) {
    delay = -1;
  }
  reply->send(delay);
}

}  // namespace

ProxyQueries::ProxyQueries(ProfileState& profile, HealthChecks& health, IoPool& pool, SessionSet& sessions,
                           Logger& logger, std::shared_ptr<asio::ssl::context> tls)
    : profile_(profile), health_(health), pool_(pool), sessions_(sessions), logger_(logger), tls_(std::move(tls)) {}

std::vector<ProxyView> ProxyQueries::proxies() const {
  auto t = profile_.table();
  std::vector<ProxyView> out;
  for (const auto& p : t->ordered()) out.push_back(proxy_view(*p));
  for (const auto& u : t->unsupported()) out.push_back(unsupported_view(u));
  return out;
}

std::optional<ProxyView> ProxyQueries::proxy(const std::string& name) const {
  auto t = profile_.table();
  if (auto p = t->find(name)) return proxy_view(*p);
  for (const auto& u : t->unsupported()) {
    if (u.name == name) return unsupported_view(u);
  }
  return std::nullopt;
}

std::vector<ProxyProviderView> ProxyQueries::proxy_providers() const {
  const auto [t, providers] = profile_.proxy_providers();
  std::vector<ProxyProviderView> out;
  for (const auto& p : providers) {
    ProxyProviderView view{p.name, p.type, {}, std::nullopt};
    for (const auto& name : p.proxies) {
      if (auto node = t->find(name)) {
        view.proxies.push_back(proxy_view(*node));
        continue;
      }
      for (const auto& u : t->unsupported()) {
        if (u.name == name) view.proxies.push_back(unsupported_view(u));
      }
    }
    if (p.updated) {
      const auto written = std::chrono::file_clock::to_sys(*p.updated);
      view.updated = std::chrono::time_point_cast<std::chrono::system_clock::duration>(written);
    }
    out.push_back(std::move(view));
  }
  return out;
}

std::vector<RuleConfig> ProxyQueries::rules() const { return profile_.table()->rules(); }

SelectResult ProxyQueries::select(const std::string& group, const std::string& member) {
  auto p = profile_.table()->find(group);
  if (!p) return SelectResult::no_such_group;
  auto* selector = dynamic_cast<SelectGroup*>(p.get());
  if (!selector) return SelectResult::not_selectable;
  if (!selector->select(member)) return SelectResult::no_such_member;
  logger_.write(LogLevel::info, "group " + group + " now uses " + member);
  return SelectResult::ok;
}

void ProxyQueries::test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                              std::function<void(int)> done) {
  auto reply = std::make_shared<DelayReply>(std::move(done));
  auto t = profile_.table();
  auto proxy = t->find(name);
  if (!proxy || !parse_test_url(url)) {
    asio::post(pool_.control(), [reply] { reply->send(-1); });
    return;
  }
  sessions_.spawn(asio::make_strand(pool_.control()),
                  [t, proxy, url, timeout, tls = tls_, dns = profile_.dns(), reply](std::function<void()>) {
                    return measure_for(t, proxy, url, timeout, tls, dns, reply);
                  });
}

asio::awaitable<std::optional<GroupDelays>> ProxyQueries::test_group_delay(const std::string& name, std::string url,
                                                                           std::chrono::milliseconds timeout) {
  auto t = profile_.table();  // keeps the members alive while they are measured
  auto found = t->find(name);
  auto group = std::dynamic_pointer_cast<ProxyGroup>(found);
  if (!group) co_return std::nullopt;
  const auto& members = group->members();
  std::vector<int> delays(members.size(), 0);
  std::size_t next = 0;
  // The workers share next and delays: one strand runs them all.
  auto executor = asio::make_strand(pool_.control());
  auto dns = profile_.dns();
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < members.size()) {
      const auto i = next++;
      delays[i] = std::max(0, co_await measure_delay(executor, *members[i], url, timeout, tls_, dns));
    }
  };
  using Op = decltype(asio::co_spawn(executor, worker(), asio::deferred));
  std::vector<Op> ops;
  for (std::size_t i = 0; i < std::min(members.size(), group_delay_concurrency); ++i)
    ops.push_back(asio::co_spawn(executor, worker(), asio::deferred));
  if (!ops.empty()) {
    co_await asio::experimental::make_parallel_group(std::move(ops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }
  if (auto checked = std::dynamic_pointer_cast<CheckedGroup>(group)) checked->update();
  GroupDelays out;
  for (std::size_t i = 0; i < members.size(); ++i) out.emplace_back(members[i]->name(), delays[i]);
  co_return out;
}

asio::awaitable<bool> ProxyQueries::check_proxy_provider(std::string name) {
  const auto snapshot = profile_.proxy_providers();
  const auto& t = snapshot.first;
  const auto& providers = snapshot.second;
  if (std::none_of(providers.begin(), providers.end(), [&](const auto& p) { return p.name == name; }))
    co_return false;
  // The table holds the group alive while it is measured.
  const auto& checks = t->checked_groups();
  const auto check = std::find_if(checks.begin(), checks.end(),
                                  [&](const auto& g) { return g->name() == provider_check_name(name); });
  if (check == checks.end() || (*check)->health_check().url.empty()) co_return true;
  co_await health_.check_now(**check, profile_.dns());
  co_return true;
}

}  // namespace clash

#include "group/load_balance_group.hpp"

#include <functional>

namespace clash {

namespace {
// SplitMix64 finaliser: spreads std::hash's output over all 64 bits.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}
}  // namespace

std::vector<Proxy*> LoadBalanceGroup::alive() const {
  std::vector<Proxy*> out;
  for (const auto& m : members_)
    if (m->last_delay() >= 0) out.push_back(m.get());  // untested counts as alive
  if (out.empty())
    for (const auto& m : members_) out.push_back(m.get());
  return out;
}

Proxy& LoadBalanceGroup::current() const { return *alive().front(); }

Proxy& LoadBalanceGroup::pick(const Destination& dst) {
  const auto candidates = alive();
  if (strategy_ == BalanceStrategy::round_robin) return *candidates[turn_.fetch_add(1) % candidates.size()];
  // Rendezvous hashing: the member scoring highest for this host wins, so a
  // member going down only moves the hosts it held.
  const auto host = mix(std::hash<std::string>{}(dst.host));
  Proxy* best = candidates.front();
  std::uint64_t best_score = 0;
  for (auto* p : candidates) {
    const auto score = mix(host ^ std::hash<std::string>{}(p->name()));
    if (score >= best_score) {
      best_score = score;
      best = p;
    }
  }
  return *best;
}

asio::awaitable<DialResult> LoadBalanceGroup::dial(asio::any_io_executor executor, const Destination& dst,
                                                   DialContext& context) {
  mark_used();
  auto result = co_await pick(dst).dial(executor, dst, context);
  context.chains.push_back(name());
  co_return result;
}

asio::awaitable<PacketDialResult> LoadBalanceGroup::dial_udp(asio::any_io_executor executor, const Destination& first,
                                                            DialContext& context) {
  mark_used();
  auto result = co_await pick(first).dial_udp(executor, first, context);
  context.chains.push_back(name());
  co_return result;
}

}  // namespace clash

#pragma once

#include "group/checked_group.hpp"

#include <atomic>

namespace clash {

enum class BalanceStrategy { consistent_hashing, round_robin };

// Spreads connections over the members the health checks hold alive:
// consistent hashing keeps one destination on one member (and moves only the
// destinations of a member that went down), round-robin takes turns.
class LoadBalanceGroup final : public CheckedGroup {
 public:
  LoadBalanceGroup(std::string name, std::vector<std::shared_ptr<Proxy>> members, HealthCheckSettings check,
                   BalanceStrategy strategy)
      : CheckedGroup(std::move(name), std::move(members), std::move(check)), strategy_(strategy) {}
  std::string_view type_name() const override { return "LoadBalance"; }
  // The member a destination-less pick would use; dashboards show it.
  Proxy& current() const override;
  void update() override {}
  asio::awaitable<DialResult> dial(asio::any_io_executor executor, const Destination& dst,
                                   DialContext& context) override;
  asio::awaitable<PacketDialResult> dial_udp(asio::any_io_executor executor, const Destination& first,
                                             DialContext& context) override;

  // The member for one destination.
  Proxy& pick(const Destination& dst);

 private:
  std::vector<Proxy*> alive() const;
  BalanceStrategy strategy_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace clash

#pragma once

// A group that picks its member from health checks: a latency test of every
// member against the group's URL, run at start and every interval.

#include "group/proxy_group.hpp"

#include <chrono>
#include <functional>

namespace clash {

// Shorter intervals are raised to this: each check probes every member.
inline constexpr std::chrono::seconds min_check_interval{10};

struct HealthCheckSettings {
  std::string url;
  std::chrono::seconds interval{0};  // 0: only when asked
  bool lazy = true;                  // skip periodic checks while the group is unused
};

class CheckedGroup : public ProxyGroup {
 public:
  CheckedGroup(std::string name, std::vector<std::shared_ptr<Proxy>> members, HealthCheckSettings check)
      : ProxyGroup(std::move(name), std::move(members)), check_(std::move(check)) {}

  const HealthCheckSettings& health_check() const { return check_; }
  // Called after each member's delay was recorded; picks the member to use.
  virtual void update() = 0;

 private:
  HealthCheckSettings check_;
};

}  // namespace clash

#pragma once

#include "group/checked_group.hpp"

namespace clash {

// Uses the fastest member; switches only when another is faster by more than
// the tolerance, so near-equal nodes do not flap.
class UrlTestGroup final : public CheckedGroup {
 public:
  UrlTestGroup(std::string name, std::vector<std::shared_ptr<Proxy>> members, HealthCheckSettings check,
               int tolerance_ms)
      : CheckedGroup(std::move(name), std::move(members), std::move(check)), tolerance_ms_(tolerance_ms) {}
  std::string_view type_name() const override { return "URLTest"; }
  Proxy& current() const override { return *members_[chosen_.load()]; }
  void update() override;

 private:
  int tolerance_ms_;
  std::atomic<std::size_t> chosen_{0};
};

}  // namespace clash

#pragma once

#include "group/checked_group.hpp"

namespace clash {

// Uses the first member, in profile order, whose last check did not fail.
class FallbackGroup final : public CheckedGroup {
 public:
  using CheckedGroup::CheckedGroup;
  std::string_view type_name() const override { return "Fallback"; }
  Proxy& current() const override { return *members_[chosen_.load()]; }
  void update() override;

 private:
  std::atomic<std::size_t> chosen_{0};
};

}  // namespace clash

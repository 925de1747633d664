#pragma once

#include "group/proxy_group.hpp"

namespace clash {

// Uses the member the user picked; the first one until then.
class SelectGroup final : public ProxyGroup {
 public:
  using ProxyGroup::ProxyGroup;
  std::string_view type_name() const override { return "Selector"; }
  Proxy& current() const override { return *members_[selected_.load()]; }
  // False when no member has that name.
  bool select(const std::string& member);

 private:
  std::atomic<std::size_t> selected_{0};
};

}  // namespace clash

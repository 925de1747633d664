#include "group/fallback_group.hpp"

namespace clash {

void FallbackGroup::update() {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i]->last_delay() >= 0) {  // untested counts as alive
      chosen_.store(i);
      return;
    }
  }
  chosen_.store(0);
}

}  // namespace clash

#include "group/url_test_group.hpp"

namespace clash {

void UrlTestGroup::update() {
  const std::size_t now = chosen_.load();
  std::size_t best = now;
  int best_delay = -1;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const int d = members_[i]->last_delay();
    if (d <= 0) continue;
    if (best_delay < 0 || d < best_delay) {
      best = i;
      best_delay = d;
    }
  }
  if (best_delay < 0) return;  // nothing alive: keep what we had
  const int now_delay = members_[now]->last_delay();
  if (now_delay > 0 && now_delay <= best_delay + tolerance_ms_) return;
  chosen_.store(best);
}

}  // namespace clash

#include "outbound/proxy.hpp"

namespace clash {

namespace {
constexpr std::size_t history_limit = 10;
}

void Proxy::record_delay(int delay_ms) {
  std::lock_guard lock(mutex_);
  if (history_.size() == history_limit) history_.erase(history_.begin());
  history_.push_back({std::chrono::system_clock::now(), delay_ms < 0 ? -1 : delay_ms});
}

std::vector<DelayRecord> Proxy::history() const {
  std::lock_guard lock(mutex_);
  return history_;
}

int Proxy::last_delay() const {
  std::lock_guard lock(mutex_);
  return history_.empty() ? 0 : history_.back().delay;
}

}  // namespace clash

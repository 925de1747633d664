#include "runtime/session_set.hpp"

#include "runtime/error_funnel.hpp"

#include <vector>

namespace clash {

void SessionSet::report(const std::exception_ptr& e) {
  logger_.write(log_level_of(e), "task ended by an exception: " + describe(e));
}

void SessionSet::cancel_all() {
  std::vector<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, e] : entries_) entries.push_back(e);
  }
  for (auto& e : entries) {
    asio::post(e.executor, [weak = e.signal] {
      if (auto s = weak.lock()) s->emit(asio::cancellation_type::terminal);
    });
  }
}

void SessionSet::forget_all() {
  std::map<std::uint64_t, Entry> entries;
  {
    std::lock_guard lock(mutex_);
    entries.swap(entries_);
  }
}

std::size_t SessionSet::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace clash

#include "tests/support/manual_scheduler.hpp"

#include <algorithm>
#include <utility>

namespace tavro {

ManualScheduler::ManualScheduler(QDateTime start) : state_(std::make_shared<State>()) { state_->now = std::move(start); }

QDateTime ManualScheduler::now() const { return state_->now; }

Scheduler::Call ManualScheduler::after(std::chrono::milliseconds delay, std::function<void()> done) {
  const quint64 id = state_->next_id++;
  state_->entries.push_back({state_->now.addMSecs(delay.count()), id, std::move(done)});
  return Call([weak = std::weak_ptr<State>(state_), id] {
    if (const auto state = weak.lock()) {
      std::erase_if(state->entries, [id](const Entry& entry) { return entry.id == id; });
    }
  });
}

void ManualScheduler::advance(std::chrono::milliseconds step) {
  const QDateTime end = state_->now.addMSecs(step.count());
  for (;;) {
    auto& entries = state_->entries;
    const auto next = std::min_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.id < b.id;
    });
    if (next == entries.end() || next->due > end) break;
    Entry entry = std::move(*next);
    entries.erase(next);
    state_->now = std::max(state_->now, entry.due);
    entry.done();
  }
  state_->now = end;
}

void ManualScheduler::set_now(QDateTime now) { state_->now = std::move(now); }

std::vector<std::chrono::milliseconds> ManualScheduler::pending() const {
  std::vector<std::chrono::milliseconds> delays;
  for (const Entry& entry : state_->entries) delays.emplace_back(state_->now.msecsTo(entry.due));
  std::sort(delays.begin(), delays.end());
  return delays;
}

}  // namespace tavro

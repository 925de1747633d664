#pragma once

#include "base/scheduler.hpp"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tavro {

// Time that only moves when a test moves it.
class ManualScheduler final : public Scheduler {
 public:
  explicit ManualScheduler(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

  QDateTime now() const override;
  [[nodiscard]] Call after(std::chrono::milliseconds delay, std::function<void()> done) override;

  // Time passes: each call that comes due runs at its own time, soonest first.
  void advance(std::chrono::milliseconds step);
  // The clock is set, as by the user or after a sleep; nothing runs.
  void set_now(QDateTime now);
  // The calls still to come, soonest first, as delays from now.
  std::vector<std::chrono::milliseconds> pending() const;

 private:
  struct Entry {
    QDateTime due;
    quint64 id;
    std::function<void()> done;
  };
  struct State {
    QDateTime now;
    quint64 next_id = 0;
    std::vector<Entry> entries;
  };
  // Shared with the Calls, which may outlive the scheduler.
  std::shared_ptr<State> state_;
};

}  // namespace tavro

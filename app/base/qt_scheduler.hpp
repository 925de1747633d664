#pragma once

#include "base/scheduler.hpp"

namespace tavro {

// The system's clock, and single-shot QTimers on the calling thread.
class QtScheduler final : public Scheduler {
 public:
  QDateTime now() const override;
  [[nodiscard]] Call after(std::chrono::milliseconds delay, std::function<void()> done) override;
};

// The one the program runs on. It holds no state: every call owns its timer.
Scheduler& system_scheduler();

}  // namespace tavro

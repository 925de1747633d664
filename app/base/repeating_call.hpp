#pragma once

#include "base/scheduler.hpp"

#include <chrono>
#include <functional>

namespace tavro {

// One call every `interval` on a Scheduler until stopped: the periodic
// counterpart of Scheduler::after. The next call is armed before the current
// one runs, so a slow call does not stretch the period, and a call may stop
// or restart its own repetition.
class RepeatingCall {
 public:
  RepeatingCall(Scheduler& scheduler, std::function<void()> call);
  RepeatingCall(const RepeatingCall&) = delete;
  RepeatingCall& operator=(const RepeatingCall&) = delete;

  // (Re)starts the period from now.
  void start(std::chrono::milliseconds interval);
  void stop();
  bool active() const { return active_; }
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  void arm();

  Scheduler& scheduler_;
  std::function<void()> call_;
  std::chrono::milliseconds interval_{0};
  bool active_ = false;
  Scheduler::Call next_;
};

}  // namespace tavro

#include "base/repeating_call.hpp"

#include <algorithm>
#include <utility>

namespace tavro {

RepeatingCall::RepeatingCall(Scheduler& scheduler, std::function<void()> call)
    : scheduler_(scheduler), call_(std::move(call)) {}

void RepeatingCall::start(std::chrono::milliseconds interval) {
  // A zero period would run without end under a scheduler moved by hand.
  interval_ = std::max(interval, std::chrono::milliseconds(1));
  active_ = true;
  arm();
}

void RepeatingCall::stop() {
  active_ = false;
  next_.cancel();
}

void RepeatingCall::arm() {
  next_ = scheduler_.after(interval_, [this] {
    arm();
    call_();
  });
}

}  // namespace tavro

#include "base/scheduler.hpp"

#include <utility>

namespace tavro {

Scheduler::Call::Call(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

Scheduler::Call::Call(Call&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}

Scheduler::Call& Scheduler::Call::operator=(Call&& other) noexcept {
  if (this != &other) {
    cancel();
    cancel_ = std::exchange(other.cancel_, {});
  }
  return *this;
}

Scheduler::Call::~Call() { cancel(); }

void Scheduler::Call::cancel() {
  // Emptied first: the cancel may destroy what holds this call.
  if (auto cancel = std::exchange(cancel_, {})) cancel();
}

}  // namespace tavro

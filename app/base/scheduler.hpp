#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace tavro {

// The time that waiting code reads and waits on: the wall clock, and one call
// after a delay. The program runs on the system's (system_scheduler()); tests
// pass a scheduler they move by hand.
class Scheduler {
 public:
  // A call still to come. It never runs once cancelled or destroyed, so an
  // owner that keeps its Call cannot be called after it is gone.
  class Call {
   public:
    Call() = default;
    explicit Call(std::function<void()> cancel);
    Call(Call&& other) noexcept;
    Call& operator=(Call&& other) noexcept;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call();

    void cancel();

   private:
    std::function<void()> cancel_;
  };

  virtual ~Scheduler() = default;

  // Wall time in UTC.
  virtual QDateTime now() const = 0;
  // Runs `done` once, `delay` from now, on the calling thread's event loop.
  [[nodiscard]] virtual Call after(std::chrono::milliseconds delay, std::function<void()> done) = 0;
};

}  // namespace tavro

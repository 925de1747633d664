#include "base/qt_scheduler.hpp"

#include <QTimer>

namespace tavro {

QDateTime QtScheduler::now() const { return QDateTime::currentDateTimeUtc(); }

Scheduler::Call QtScheduler::after(std::chrono::milliseconds delay, std::function<void()> done) {
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, std::move(done));
  timer->start(delay);
  // The timer is stopped before it emits, so its call may end the Call too.
  return Call([timer] { delete timer; });
}

Scheduler& system_scheduler() {
  static QtScheduler scheduler;
  return scheduler;
}

}  // namespace tavro

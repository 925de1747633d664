#pragma once

#include "base/repeating_call.hpp"

#include <QObject>

#include <chrono>

namespace tavro {

class CoreBridge;

// Asks the engine for its traffic rates once per interval while running.
class TrafficPoller : public QObject {
  Q_OBJECT

public:
  TrafficPoller(CoreBridge& bridge, Scheduler& scheduler, std::chrono::milliseconds interval,
                QObject* parent = nullptr);

  void start() { ticks_.start(interval_); }
  void stop() { ticks_.stop(); }
  bool running() const { return ticks_.active(); }

signals:
  // Each answer the engine gave, in KiB/s; an unreadable one is logged instead.
  void sampled(double up, double down);

private:
  void tick();

  CoreBridge& bridge_;
  std::chrono::milliseconds interval_;
  RepeatingCall ticks_;
};

}  // namespace tavro

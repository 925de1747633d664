#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tavro {

class CoreBridge;

// Asks the engine for its traffic rates once per interval while running.
class TrafficPoller : public QObject {
  Q_OBJECT

public:
  TrafficPoller(CoreBridge& bridge, std::chrono::milliseconds interval, QObject* parent = nullptr);

  void start() { timer_.start(); }
  void stop() { timer_.stop(); }
  bool running() const { return timer_.isActive(); }

signals:
  // Each answer the engine gave, in KiB/s; an unreadable one is logged instead.
  void sampled(double up, double down);

private:
  void tick();

  CoreBridge& bridge_;
  QTimer timer_;
};

}  // namespace tavro

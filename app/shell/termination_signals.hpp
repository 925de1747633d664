#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tavro {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C) into a normal
// quit of the event loop, so the shutdown path runs (the system proxy is
// cleared, the lock released) instead of the process just dying. One instance
// at a time; a no-op where there are no POSIX signals.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void received(int signal_number);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavro

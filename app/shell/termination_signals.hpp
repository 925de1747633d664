#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace tavro {

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C) into a normal
// quit of the event loop, so the shutdown path runs (the system proxy is
// cleared, the lock released) instead of the process just dying. The quit has
// a deadline: whatever still runs when it passes (a hung request, a stuck
// child), or a second signal, ends the process at once after `emergency`.
// A crash (abort, an uncaught exception, qFatal, a bad access) runs
// `emergency` before the process dies. One instance at a time; a no-op where
// there are no POSIX signals.
class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Must be async-signal-safe: it runs inside signal handlers.
  using Emergency = void (*)() noexcept;

  // From the first termination signal to the forced end.
  static constexpr int deadline_ms = 2000;

  explicit TerminationSignals(Emergency emergency = nullptr, QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void received(int signal_number);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavro

#pragma once

#include "base/preference_keys.hpp"
#include "base/scheduler.hpp"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace tavro {

class PreferencesStore;

// When the subscription profile is due again: the stored time of the last
// update plus the interval (the server's, when it named one, else the user's
// choice), checked against wall time on every tick and at start. A machine
// that slept or a program that was off catches up at the first check after.
// A failed update is tried again after 1, 2, 4 ... up to 60 minutes.
class SubscriptionSchedule : public QObject {
  Q_OBJECT

public:
  // True when a new profile was downloaded and is in force.
  using Update = std::function<QCoro::Task<bool>()>;

  // Wall time and the tick come from `scheduler`; null: the system's.
  SubscriptionSchedule(PreferencesStore& preferences, Update update, Scheduler* scheduler,
                       std::chrono::milliseconds tick = std::chrono::minutes(1), QObject* parent = nullptr);

  // The user's choice in hours: 0 (off), 6, 12 or 24.
  static QString interval_key() { return preference_keys::subscription_update_hours(); }
  static constexpr int default_interval_hours = preference_defaults::subscription_update_hours;
  // The last successful update (ISO 8601, UTC).
  static QString updated_key() { return preference_keys::subscription_updated_at(); }
  // The hours the server last asked for; absent when it named none.
  static QString server_interval_key() { return preference_keys::subscription_server_update_hours(); }

  static std::chrono::minutes backoff(int failures);

  // Starts the periodic tick and checks at once.
  void start();
  // One periodic check. A tick that comes much later than planned means the
  // machine slept: noted, and the check catches up like any other.
  void tick();
  // Runs the update when it is due and none is under way.
  QCoro::Task<void> check();

  // The outcome of an update run elsewhere (at start, or asked for by the user).
  void record(bool ok);

  // None while updates are off.
  std::optional<QDateTime> next_due() const;
  int failures() const { return failures_; }

signals:
  void woke();

private:
  PreferencesStore& preferences_;
  Update update_;
  void arm();

  Scheduler& scheduler_;
  std::chrono::milliseconds interval_;
  Scheduler::Call next_tick_;
  QDateTime planned_;
  int failures_ = 0;
  QDateTime retry_at_;
  bool running_ = false;
};

}  // namespace tavro

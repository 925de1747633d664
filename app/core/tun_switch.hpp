#pragma once

#include "base/preference_keys.hpp"
#include "base/qt_scheduler.hpp"
#include "base/repeating_call.hpp"
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>

namespace tavro {

class PreferencesStore;

// The user's switch for the engine's TUN mode, shared by the settings page
// and the tray. Turning it on asks the engine and follows its "tun" status
// (the helper may wait for an administrator's password) until it is on or
// has failed; a failure is reported once and the switch goes back off. The
// choice is remembered for the next start. While on, the engine is watched,
// so a helper that goes away shows here too.
class TunSwitch : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool on READ on NOTIFY state_changed)
  Q_PROPERTY(bool busy READ busy NOTIFY state_changed)

 public:
  enum class State { off, starting, on, stopping };

  // The engine is the process's one, reached through the bridge in the slot
  // (CoreBridge::current): a later service's open replaces an earlier one's.
  // poll: how often the engine's status is read while it starts or stops. The
  // watch for changes the engine makes by itself runs on `scheduler`.
  explicit TunSwitch(PreferencesStore& preferences, Scheduler& scheduler = system_scheduler(),
                     std::chrono::milliseconds poll = std::chrono::milliseconds(250), QObject* parent = nullptr);

  // Preference key of the remembered choice (true: on at the next start).
  static QString preference_key() { return preference_keys::tun_mode(); }

  State state() const { return state_; }
  bool on() const { return state_ == State::on; }
  // Between the ask and the engine's answer.
  bool busy() const { return state_ == State::starting || state_ == State::stopping; }

  // The user's choice: remembered, then asked of the engine; true once the
  // engine reports it in force.
  QCoro::Task<bool> set_on(bool on);
  // After the engine is up: turns TUN mode on when it was chosen.
  QCoro::Task<void> restore();
  // Sign-out and exit: off, so the helper removes its routes before the
  // program goes; the remembered choice stays. False when the engine did not
  // report it off in time.
  QCoro::Task<bool> turn_off_for_close();

 signals:
  void state_changed();
  // A text for the user: TUN mode could not be turned on, or went off by itself.
  void failed(const QString& text);

 private:
  struct Status {
    State state = State::off;
    QString error;
  };
  Status read_status() const;
  // False when there is no engine or it refused the change.
  bool ask(bool on) const;
  void set_state(State state);
  // Polls until the engine leaves starting and stopping; the final status.
  QCoro::Task<Status> settle();
  void watch();

  PreferencesStore& preferences_;
  std::chrono::milliseconds poll_;
  State state_ = State::off;
  RepeatingCall watch_;
  int request_ = 0;  // the latest ask; an older one that settles late changes nothing
  int asking_ = 0;   // asks under way
};

}  // namespace tavro

#include "core/tun_switch.hpp"

#include "core/core_bridge.hpp"
#include "core/core_log.hpp"
#include "core/preference_write.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <QCoroTimer>

namespace tavro {
namespace {

// The engine's stop waits only for the helper's clean-up; this bounds a quit
// on an engine that no longer answers.
constexpr std::chrono::milliseconds close_limit{10000};

QString patch(bool on) {
  return on ? QStringLiteral(R"({"tun":{"enable":true}})") : QStringLiteral(R"({"tun":{"enable":false}})");
}

// Holds the count of asks under way for the watch, which stays out of them.
class Asking {
 public:
  explicit Asking(int& count) : count_(count) { ++count_; }
  ~Asking() { --count_; }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

 private:
  int& count_;
};

}  // namespace

TunSwitch::TunSwitch(PreferencesStore& preferences, Scheduler& scheduler, std::chrono::milliseconds poll,
                     QObject* parent)
    : QObject(parent), preferences_(preferences), poll_(poll), watch_(scheduler, [this] { watch(); }) {
  // The engine may turn TUN mode off by itself (the helper went away) or on
  // (a profile with "tun.enable"): the switch follows it.
  watch_.start(std::max(poll_, std::chrono::milliseconds(1000)));
}

TunSwitch::Status TunSwitch::read_status() const {
  CoreBridge* bridge = CoreBridge::current();
  if (!bridge) return {};
  const auto text = bridge->get_configs();
  if (!text) return {};
  const QJsonObject tun = QJsonDocument::fromJson(text.value->toUtf8()).object().value(QLatin1String("tun")).toObject();
  const QString state = tun.value(QLatin1String("state")).toString();
  Status status;
  status.error = tun.value(QLatin1String("error")).toString();
  if (state == u"starting") status.state = State::starting;
  if (state == u"on") status.state = State::on;
  if (state == u"stopping") status.state = State::stopping;
  return status;
}

bool TunSwitch::ask(bool on) const {
  CoreBridge* bridge = CoreBridge::current();
  if (!bridge) return false;
  const auto sent = bridge->change_config_field(patch(on));
  return sent && *sent.value == 0;
}

void TunSwitch::set_state(State state) {
  if (state_ == state) return;
  state_ = state;
  emit state_changed();
}

QCoro::Task<TunSwitch::Status> TunSwitch::settle() {
  QPointer<TunSwitch> self(this);
  Status status = read_status();
  while (status.state == State::starting || status.state == State::stopping) {
    co_await QCoro::sleepFor(poll_);
    if (!self) co_return status;
    status = read_status();
  }
  co_return status;
}

QCoro::Task<bool> TunSwitch::set_on(bool on) {
  QPointer<TunSwitch> self(this);
  Asking asking(asking_);
  const int request = ++request_;
  write_preference(preferences_, preference_key(), on);
  set_state(on ? State::starting : State::stopping);
  Status status;
  if (ask(on)) {
    status = co_await settle();
    if (!self) co_return false;
  } else {
    status = read_status();
    status.error = QStringLiteral("the engine refused the change");
  }
  if (request != request_) co_return false;  // a later ask decides
  set_state(status.state);
  const State wanted = on ? State::on : State::off;
  if (status.state == wanted) co_return true;
  if (on) {
    // The next start must not ask for a password again for what just failed.
    write_preference(preferences_, preference_key(), false);
    if (!status.error.isEmpty()) {
      qCWarning(lc_core).noquote() << "TUN mode could not be turned on:" << status.error;
      emit failed(lookup_with_params(QStringLiteral("TUN 模式未能开启：@reason"), {{QStringLiteral("reason"), status.error}}));
    }
  }
  co_return false;
}

QCoro::Task<void> TunSwitch::restore() {
  if (!preferences_.get_bool(preference_key(), false)) co_return;
  if (read_status().state != State::off) co_return;
  qCInfo(lc_core) << "TUN mode was chosen: turning it on";
  co_await set_on(true);
}

QCoro::Task<bool> TunSwitch::turn_off_for_close() {
  QPointer<TunSwitch> self(this);
  Asking asking(asking_);
  ++request_;
  watch_.stop();
  Status status = read_status();
  if (status.state != State::off) {
    set_state(State::stopping);
    ask(false);
    for (auto waited = std::chrono::milliseconds(0); status.state != State::off && waited < close_limit;
         waited += poll_) {
      co_await QCoro::sleepFor(poll_);
      if (!self) co_return false;
      status = read_status();
    }
  }
  set_state(status.state);
  if (status.state != State::off) qCWarning(lc_core) << "TUN mode did not go off in time";
  co_return status.state == State::off;
}

void TunSwitch::watch() {
  if (asking_ > 0) return;
  const Status status = read_status();
  const bool was_on = state_ == State::on;
  set_state(status.state);
  if (was_on && status.state == State::off && !status.error.isEmpty()) {
    qCWarning(lc_core).noquote() << "TUN mode went off:" << status.error;
    emit failed(lookup_with_params(QStringLiteral("TUN 模式已关闭：@reason"), {{QStringLiteral("reason"), status.error}}));
  }
}

}  // namespace tavro

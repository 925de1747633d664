#pragma once

#include "core/general_config.hpp"
#include "platform/system_proxy.hpp"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <memory>

namespace tavro {

class PreferencesStore;

// Points the system proxy at the engine's listeners and takes it back again,
// keeping what it did in the preferences so a run that dies with the proxy on
// has it cleared at the next start.
class SystemProxyControl : public QObject {
  Q_OBJECT

public:
  SystemProxyControl(std::unique_ptr<SystemProxy> proxy, PreferencesStore& preferences, QObject* parent = nullptr);

  // How long a clear waits for sets still writing; the quit path has two
  // seconds in all, and the clear itself needs some of them.
  static constexpr std::chrono::milliseconds set_wait{1200};

  bool is_on() const { return on_; }
  // A set has begun and not finished: the system may point at the engine any moment.
  bool set_in_flight() const { return sets_in_flight_ > 0; }
  // HTTP and HTTPS at the mixed port, SOCKS at the SOCKS port when there is
  // one; whatever fails is undone and toasted.
  QCoro::Task<void> set(GeneralConfig general);
  // Wins over every set begun before it: waits (at most set_wait) for them to
  // finish first, and one that finishes after this clear's own writes takes
  // its writes back; neither records the proxy as on.
  // False when the system refused: the proxy may still point at the engine.
  QCoro::Task<bool> clear(bool record);

signals:
  void on_changed(bool on);
  void toast_requested(const QString& text);
  void sets_finished();

private:
  QCoro::Task<void> record(bool on);
  QCoro::Task<void> wait_for_sets();
  void end_set();

  int sets_in_flight_ = 0;
  // Counted so a set can tell whether a clear began, or cleaned, while it wrote.
  quint64 clears_begun_ = 0;
  quint64 cleans_begun_ = 0;

  // Shared with operations still waiting on it when this object goes away.
  std::shared_ptr<SystemProxy> proxy_;
  PreferencesStore& preferences_;
  bool on_ = false;
};

}  // namespace tavro

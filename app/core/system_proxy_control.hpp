#pragma once

#include "core/general_config.hpp"
#include "platform/system_proxy.hpp"

#include <QCoroTask>
#include <QObject>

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

  bool is_on() const { return on_; }
  // HTTP and HTTPS at the mixed port, SOCKS at the SOCKS port when there is
  // one; whatever fails is undone and toasted.
  QCoro::Task<void> set(GeneralConfig general);
  // False when the system refused: the proxy may still point at the engine.
  QCoro::Task<bool> clear(bool record);

signals:
  void on_changed(bool on);
  void toast_requested(const QString& text);

private:
  QCoro::Task<void> record(bool on);

  // Shared with operations still waiting on it when this object goes away.
  std::shared_ptr<SystemProxy> proxy_;
  PreferencesStore& preferences_;
  bool on_ = false;
};

}  // namespace tavro

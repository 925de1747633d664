#include "core/system_proxy_control.hpp"

#include "core/core_bridge.hpp"
#include "core/core_log.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>

namespace tavro {

SystemProxyControl::SystemProxyControl(std::unique_ptr<SystemProxy> proxy, PreferencesStore& preferences,
                                       QObject* parent)
    : QObject(parent), proxy_(std::move(proxy)), preferences_(preferences) {
  if (!proxy_) proxy_ = SystemProxy::create();
}

QCoro::Task<void> SystemProxyControl::record(bool on) {
  if (on_ != on) {
    on_ = on;
    emit on_changed(on);
  }
  const QString key = preference_keys::system_proxy();
  const QVariant value = on;
  if (!co_await preferences_.set(key, value)) qCWarning(lc_core) << "the system proxy's state could not be stored";
}

QCoro::Task<void> SystemProxyControl::set(GeneralConfig general) {
  QPointer<SystemProxyControl> self(this);
  qCDebug(lc_core).noquote() << "entity: " + general.to_text();
  const qint64 mixed = general.mixed_port.value_or(0);
  if (mixed == 0) {
    // Nothing would point at the core; saying "on" would be a lie.
    emit toast_requested(QStringLiteral("Error: the core has no mixed port"));
    co_return;
  }
  const quint64 clears_seen = clears_begun_;
  const quint64 cleans_seen = cleans_begun_;
  ++sets_in_flight_;
  const std::shared_ptr<SystemProxy> proxy = proxy_;
  auto http = proxy->set_proxy(SystemProxy::Kind::http, static_cast<int>(mixed));
  auto https = proxy->set_proxy(SystemProxy::Kind::https, static_cast<int>(mixed));
  QString error = co_await std::move(http);
  const QString https_error = co_await std::move(https);
  if (error.isEmpty()) error = https_error;
  if (!self) co_return;
  if (error.isEmpty() && clears_begun_ == clears_seen) {
    qCDebug(lc_core).noquote() << "set http ok, port: " + QString::number(mixed);
    const qint64 socks = general.socks_port.value_or(0);
    if (CoreBridge::host_os() != CoreBridge::HostOs::windows && socks != 0) {
      qDebug() << "set socks";
      error = co_await proxy->set_proxy(SystemProxy::Kind::socks, static_cast<int>(socks));
      if (!self) co_return;
    }
  }
  if (clears_begun_ != clears_seen) {
    // A clear began meanwhile and has the last word. One still waiting for
    // this set cleans after it; one that gave up waiting may have cleaned
    // before these writes landed, so they are taken back here.
    qCInfo(lc_core) << "the system proxy was cleared while it was being set: it stays off";
    if (cleans_begun_ != cleans_seen) {
      if (const QString undo = co_await proxy->clean_proxy(); !undo.isEmpty()) {
        qCWarning(lc_core).noquote() << "undo system proxy error" << undo;
      }
      if (!self) co_return;
    }
    end_set();
    co_return;
  }
  if (!error.isEmpty()) {
    // Half-applied settings would send part of the traffic to the core: undo them.
    if (const QString undo = co_await proxy->clean_proxy(); !undo.isEmpty()) {
      qCWarning(lc_core).noquote() << "undo system proxy error" << undo;
    }
    if (!self) co_return;
    qCCritical(lc_core).noquote() << "set system proxy error" << error;
    emit toast_requested(QStringLiteral("Error: ") + error);
    end_set();
    co_return;
  }
  co_await record(true);
  if (!self) co_return;
  end_set();
}

void SystemProxyControl::end_set() {
  if (--sets_in_flight_ == 0) emit sets_finished();
}

QCoro::Task<void> SystemProxyControl::wait_for_sets() {
  QPointer<SystemProxyControl> self(this);
  const QDeadlineTimer deadline(set_wait);
  while (self && sets_in_flight_ > 0 && !deadline.hasExpired()) {
    co_await qCoro(this, &SystemProxyControl::sets_finished, std::chrono::milliseconds(deadline.remainingTime()));
  }
  if (self && sets_in_flight_ > 0) qCWarning(lc_core) << "a set of the system proxy is still running: clearing regardless";
}

QCoro::Task<bool> SystemProxyControl::clear(bool record_it) {
  QPointer<SystemProxyControl> self(this);
  const std::shared_ptr<SystemProxy> proxy = proxy_;
  ++clears_begun_;
  co_await wait_for_sets();
  if (self) ++cleans_begun_;
  if (QString error = co_await proxy->clean_proxy(); !error.isEmpty()) {
    // Still pointed at the core, maybe: the state stays as it was.
    if (self) qCCritical(lc_core).noquote() << "clear system proxy error" << error;
    co_return false;
  }
  if (!self || !record_it) co_return true;
  co_await record(false);
  co_return true;
}

}  // namespace tavro

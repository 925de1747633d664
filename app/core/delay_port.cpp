#include "core/delay_port.hpp"

#include "core/core_log.hpp"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <atomic>

namespace tavro {
namespace {

std::atomic<qint64> next_id{1};

// Open ports by number; touched on the UI thread only.
QHash<qint64, DelayPort*>& open_ports() {
  static QHash<qint64, DelayPort*> ports;
  return ports;
}

}  // namespace

DelayPort::DelayPort() : id_(next_id.fetch_add(1)) { open_ports().insert(id_, this); }

DelayPort::~DelayPort() { open_ports().remove(id_); }

void DelayPort::complete(int delay_ms) {
  if (value_) return;
  value_ = delay_ms;
  emit completed(delay_ms);
}

void DelayPort::post(qint64 id, QByteArray message) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [id, message = std::move(message)] { deliver(id, message); }, Qt::QueuedConnection);
}

void DelayPort::deliver(qint64 id, const QByteArray& message) {
  DelayPort* port = open_ports().value(id);
  if (!port) return;  // given up already: a late answer
  const QJsonValue delay = QJsonDocument::fromJson(message).object().value(QLatin1String("delay"));
  if (!delay.isDouble()) {
    qCWarning(lc_core).noquote() << "latency message without a delay:" << QString::fromUtf8(message);
    port->complete(-1);
    return;
  }
  port->complete(static_cast<int>(delay.toDouble()));
}

}  // namespace tavro

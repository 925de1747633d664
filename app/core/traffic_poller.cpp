#include "core/traffic_poller.hpp"

#include "core/core_bridge.hpp"
#include "core/core_log.hpp"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavro {

TrafficPoller::TrafficPoller(CoreBridge& bridge, Scheduler& scheduler, std::chrono::milliseconds interval,
                             QObject* parent)
    : QObject(parent), bridge_(bridge), interval_(interval), ticks_(scheduler, [this] { tick(); }) {}

void TrafficPoller::tick() {
  const auto traffic = bridge_.get_traffic();
  if (!traffic) {
    qCCritical(lc_core).noquote() << "traffic error" << traffic.error;
    return;
  }
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(traffic.value->toUtf8(), &parse_error);
  const QJsonValue up = doc.object().value(QLatin1String("Up"));
  const QJsonValue down = doc.object().value(QLatin1String("Down"));
  if (parse_error.error != QJsonParseError::NoError || !up.isDouble() || !down.isDouble()) {
    qCCritical(lc_core).noquote() << "traffic error: unreadable" << *traffic.value;
    return;
  }
  emit sampled(up.toDouble() / 1024.0, down.toDouble() / 1024.0);
}

}  // namespace tavro

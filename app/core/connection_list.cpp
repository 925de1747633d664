#include "core/connection_list.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tavro {

namespace {

QString host_of(const QJsonObject& meta) {
  QString name = meta.value(QStringLiteral("host")).toString();
  if (name.isEmpty()) name = meta.value(QStringLiteral("destinationIP")).toString();
  const QString port = meta.value(QStringLiteral("destinationPort")).toString();
  if (port.isEmpty() || port == u"0") return name;
  // An IPv6 address gets brackets so its port stays readable.
  return name.contains(u':') ? u'[' + name + QStringLiteral("]:") + port : name + u':' + port;
}

// The engine lists the chain innermost first (the node, then its groups).
QString chain_of(const QJsonArray& chains) {
  QStringList names;
  for (const QJsonValue& value : chains) names.prepend(value.toString());
  return names.join(QStringLiteral(" → "));
}

}  // namespace

std::optional<QList<ConnectionEntry>> parse_connections(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue list = document.object().value(QStringLiteral("connections"));
  if (!list.isArray() && !list.isNull()) return std::nullopt;

  QList<ConnectionEntry> entries;
  for (const QJsonValue& value : list.toArray()) {
    const QJsonObject item = value.toObject();
    ConnectionEntry entry;
    entry.id = item.value(QStringLiteral("id")).toString();
    if (entry.id.isEmpty()) continue;
    entry.host = host_of(item.value(QStringLiteral("metadata")).toObject());
    entry.rule = item.value(QStringLiteral("rule")).toString();
    const QString payload = item.value(QStringLiteral("rulePayload")).toString();
    if (!payload.isEmpty()) entry.rule += u'(' + payload + u')';
    entry.chain = chain_of(item.value(QStringLiteral("chains")).toArray());
    entry.upload = item.value(QStringLiteral("upload")).toInteger();
    entry.download = item.value(QStringLiteral("download")).toInteger();
    entry.start = QDateTime::fromString(item.value(QStringLiteral("start")).toString(), Qt::ISODateWithMs);
    entries << entry;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ConnectionEntry& a, const ConnectionEntry& b) { return a.start > b.start; });
  return entries;
}

QString duration_text(const QDateTime& start, const QDateTime& now) {
  if (!start.isValid() || !now.isValid()) return QString();
  const qint64 seconds = std::max<qint64>(0, start.secsTo(now));
  if (seconds < 60) return QStringLiteral("%1s").arg(seconds);
  if (seconds < 3600) return QStringLiteral("%1m %2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
  return QStringLiteral("%1h %2m").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QChar(u'0'));
}

QString byte_text(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(std::max<qint64>(0, bytes));
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = double(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1StringView(units[unit]));
}

}  // namespace tavro

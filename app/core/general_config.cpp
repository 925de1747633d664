#include "core/general_config.hpp"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tavro {
namespace {

QString text_of(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = value.toDouble();
      if (std::trunc(d) == d && std::abs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
  }
  return QString();
}

void report(const char* kind, const QJsonValue& value) {
  qDebug().noquote() << QStringLiteral("asT<%1> failed for").arg(QLatin1String(kind)) << text_of(value);
}

std::optional<qint64> as_int(const QJsonValue& value) {
  if (value.isUndefined()) return std::nullopt;
  if (value.isDouble()) {
    const double d = value.toDouble();
    if (std::trunc(d) == d && std::abs(d) < 9.0e18) return static_cast<qint64>(d);
  }
  const QString text = text_of(value);
  bool ok = false;
  const qint64 whole = text.toLongLong(&ok, 10);
  if (ok) return whole;
  const double real = text.toDouble(&ok);
  if (ok && std::isfinite(real) && std::abs(real) < 9.0e18) return static_cast<qint64>(std::trunc(real));
  report("int", value);
  return std::nullopt;
}

std::optional<bool> as_bool(const QJsonValue& value) {
  if (value.isUndefined()) return std::nullopt;
  if (value.isBool()) return value.toBool();
  const QString text = text_of(value);
  if (text == QLatin1String("1")) return true;
  if (text == QLatin1String("0")) return false;
  return text == QLatin1String("true");
}

std::optional<QString> as_text(const QJsonValue& value) {
  if (value.isUndefined()) return std::nullopt;
  return text_of(value);
}

std::optional<QStringList> as_texts(const QJsonValue& value) {
  if (value.isUndefined()) return std::nullopt;
  QStringList out;
  for (const QJsonValue& item : value.toArray()) out << text_of(item);
  return out;
}

template <typename T>
QString show(const std::optional<T>& v) {
  if (!v) return QStringLiteral("null");
  if constexpr (std::is_same_v<T, bool>) return *v ? QStringLiteral("true") : QStringLiteral("false");
  else if constexpr (std::is_same_v<T, QString>) return *v;
  else if constexpr (std::is_same_v<T, QStringList>) return QLatin1Char('[') + v->join(QStringLiteral(", ")) + QLatin1Char(']');
  else return QString::number(*v);
}

}  // namespace

GeneralConfig GeneralConfig::from_json(const QJsonObject& o) {
  GeneralConfig c;
  c.port = as_int(o.value(QLatin1String("port")));
  c.socks_port = as_int(o.value(QLatin1String("socks-port")));
  c.redir_port = as_int(o.value(QLatin1String("redir-port")));
  c.tproxy_port = as_int(o.value(QLatin1String("tproxy-port")));
  c.mixed_port = as_int(o.value(QLatin1String("mixed-port")));
  c.authentication = as_texts(o.value(QLatin1String("authentication")));
  c.authentication_count = as_int(o.value(QLatin1String("authentication-count")));
  c.allow_lan = as_bool(o.value(QLatin1String("allow-lan")));
  c.bind_address = as_text(o.value(QLatin1String("bind-address")));
  c.mode = as_text(o.value(QLatin1String("mode")));
  c.log_level = as_text(o.value(QLatin1String("log-level")));
  c.ipv6 = as_bool(o.value(QLatin1String("ipv6")));
  return c;
}

QString GeneralConfig::to_text() const {
  // Authentication entries are user:password pairs; only their count is shown.
  return QStringLiteral(
             "GeneralConfig(port: %1, socks-port: %2, redir-port: %3, tproxy-port: %4, mixed-port: %5, "
             "authentication: %6 entries, allow-lan: %7, bind-address: %8, mode: %9, log-level: %10, ipv6: %11)")
      .arg(show(port), show(socks_port), show(redir_port), show(tproxy_port), show(mixed_port),
           QString::number(authentication ? authentication->size() : authentication_count.value_or(0)), show(allow_lan), show(bind_address),
           show(mode))
      .arg(show(log_level), show(ipv6));
}

}  // namespace tavro

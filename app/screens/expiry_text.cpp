#include "screens/expiry_text.hpp"

#include <QTimeZone>

#include <cmath>

namespace tavro {

namespace {

QDateTime local_midnight(const QDateTime& instant) {
  const QDate date = instant.toLocalTime().date();
  return date.startOfDay(Qt::LocalTime);
}

}  // namespace

qint64 days_until(const QDateTime& now, const QDateTime& expiry) {
  const qint64 millis = local_midnight(now).msecsTo(local_midnight(expiry));
  const qint64 hours = millis / (60 * 60 * 1000);
  return static_cast<qint64>(std::round(static_cast<double>(hours) / 24.0));
}

ExpiryText expiry_text(std::optional<qint64> expired_at, std::optional<qint64> reset_day,
                       const QDateTime& now) {
  if (!expired_at) {
    return {ExpiryText::Kind::unlimited, QStringLiteral("长期有效")};
  }
  const qint64 expiry_ms = *expired_at * 1000;
  const qint64 now_ms = now.toMSecsSinceEpoch();
  if (expiry_ms - now_ms <= 0) {
    return {ExpiryText::Kind::expired, QStringLiteral("已到期")};
  }
  const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(expiry_ms, Qt::LocalTime);
  QString text = QStringLiteral("于 ") + expiry.toString(QStringLiteral("yyyy/MM/dd")) +
                 QStringLiteral(" 到期，距离到期还有 ") +
                 QString::number(days_until(now, expiry)) + QStringLiteral(" 天");
  if (reset_day) {
    text += QStringLiteral("。已用流量将在 ") + QString::number(*reset_day) +
            QStringLiteral(" 日后重置");
  }
  return {ExpiryText::Kind::due, text};
}

}  // namespace tavro

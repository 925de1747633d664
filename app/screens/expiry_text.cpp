#include "screens/expiry_text.hpp"

#include "base/text_lookup.hpp"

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
    return {ExpiryText::Kind::unlimited, lookup(QStringLiteral("长期有效"))};
  }
  const qint64 expiry_ms = *expired_at * 1000;
  const qint64 now_ms = now.toMSecsSinceEpoch();
  if (expiry_ms - now_ms <= 0) {
    return {ExpiryText::Kind::expired, lookup(QStringLiteral("已到期"))};
  }
  const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(expiry_ms, Qt::LocalTime);
  QString text = lookup_with_params(QStringLiteral("于 @date 到期，距离到期还有 @count 天"),
                                    {{QStringLiteral("date"), expiry.toString(QStringLiteral("yyyy/MM/dd"))},
                                     {QStringLiteral("count"), QString::number(days_until(now, expiry))}});
  if (reset_day) {
    text += lookup_with_params(QStringLiteral("。已用流量将在 @reset 日后重置"),
                               {{QStringLiteral("reset"), QString::number(*reset_day)}});
  }
  return {ExpiryText::Kind::due, text};
}

}  // namespace tavro

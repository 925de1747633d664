#include "core/status_text.hpp"

#include "base/text_lookup.hpp"

namespace tavro {

QString rate_text(double kib_per_second) {
  static const char* const units[] = {"KiB/s", "MiB/s", "GiB/s"};
  double value = kib_per_second < 0 ? 0 : kib_per_second;
  int unit = 0;
  while (value >= 1024.0 && unit < 2) {
    value /= 1024.0;
    ++unit;
  }
  return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString latency_label(const QMap<QString, int>& delays, const QString& node) {
  const auto it = delays.constFind(node);
  if (it == delays.constEnd() || *it == 0) return QString();
  if (*it < 0) return lookup(QStringLiteral("超时"));
  return QStringLiteral("%1 ms").arg(*it);
}

}  // namespace tavro

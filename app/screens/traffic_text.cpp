#include "screens/traffic_text.hpp"

#include "screens/decimal_text.hpp"

#include <algorithm>

namespace tavro {

namespace {

double gigabytes(qint64 bytes) {
  return static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
}

}  // namespace

QString traffic_text(qint64 used_bytes, qint64 total_bytes) {
  return QStringLiteral("已用 ") + QString::number(gigabytes(used_bytes), 'f', 2) +
         QStringLiteral(" GB / 总计 ") + shortest_decimal_text(gigabytes(total_bytes)) +
         QStringLiteral(" GB");
}

double traffic_ratio(qint64 used_bytes, qint64 total_bytes) {
  if (total_bytes <= 0) {
    return 0.0;
  }
  return std::clamp(static_cast<double>(used_bytes) / static_cast<double>(total_bytes), 0.0, 1.0);
}

}  // namespace tavro

#include "screens/traffic_text.hpp"

#include "base/text_lookup.hpp"
#include "screens/decimal_text.hpp"

#include <algorithm>

namespace tavro {

namespace {

double gigabytes(qint64 bytes) {
  return static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
}

}  // namespace

QString traffic_text(qint64 used_bytes, qint64 total_bytes) {
  return lookup_with_params(QStringLiteral("已用 @used GB / 总计 @total GB"),
                            {{QStringLiteral("used"), QString::number(gigabytes(used_bytes), 'f', 2)},
                             {QStringLiteral("total"), shortest_decimal_text(gigabytes(total_bytes))}});
}

double traffic_ratio(qint64 used_bytes, qint64 total_bytes) {
  if (total_bytes <= 0) {
    return 0.0;
  }
  return std::clamp(static_cast<double>(used_bytes) / static_cast<double>(total_bytes), 0.0, 1.0);
}

}  // namespace tavro

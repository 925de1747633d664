#pragma once

#include <QMap>
#include <QString>

namespace tavro {

// A traffic rate given in KiB/s, as "12.0 KiB/s", "3.4 MiB/s" or "1.2 GiB/s"
// once it reaches the next unit.
QString rate_text(double kib_per_second);
// A node's last latency as "42 ms", "超时" for a failed measurement, or "" when
// it was never measured.
QString latency_label(const QMap<QString, int>& delays, const QString& node);

}  // namespace tavro

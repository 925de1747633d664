#pragma once

#include <QString>
#include <QtGlobal>

namespace tavro {

// "已用 1.00 GB / 总计 100.0 GB": used with two decimals, total in its shortest form.
QString traffic_text(qint64 used_bytes, qint64 total_bytes);

// The usage bar's fill in [0, 1]; an allowance of 0 or less shows an empty bar.
double traffic_ratio(qint64 used_bytes, qint64 total_bytes);

}  // namespace tavro

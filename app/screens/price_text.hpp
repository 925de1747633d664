#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tavro {

struct PriceLine {
  QString price;   // "¥ 15.0"
  QString period;  // "月付" or "一次性", not yet looked up
};

// The plan card's price box. A monthly price wins when both are present so the
// price and its label always describe the same offer; no price gives none.
std::optional<PriceLine> price_line(std::optional<qint64> month_price,
                                    std::optional<qint64> onetime_price);

// "¥ " and the amount in currency units from hundredths.
QString price_text(qint64 hundredths);

}  // namespace tavro

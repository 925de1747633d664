#include "screens/price_text.hpp"

#include "screens/decimal_text.hpp"

namespace tavro {

QString price_text(qint64 hundredths) {
  return QStringLiteral("¥ ") + shortest_decimal_text(static_cast<double>(hundredths) / 100.0);
}

std::optional<PriceLine> price_line(std::optional<qint64> month_price,
                                    std::optional<qint64> onetime_price) {
  if (month_price) {
    return PriceLine{price_text(*month_price), QStringLiteral("月付")};
  }
  if (onetime_price) {
    return PriceLine{price_text(*onetime_price), QStringLiteral("一次性")};
  }
  return std::nullopt;
}

}  // namespace tavro

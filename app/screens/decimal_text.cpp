#include "screens/decimal_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace tavro {

QString shortest_decimal_text(double value) {
  if (!std::isfinite(value)) {
    return QStringLiteral("0.0");
  }
  // Fixed notation up to 1e308 needs at most ~330 characters.
  std::array<char, 400> buffer{};
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (error != std::errc{}) {
    return QString::number(value, 'f', 1);
  }
  QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(end - buffer.data()));
  if (!text.contains(QLatin1Char('.'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

}  // namespace tavro

#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tavro {

struct ExpiryText {
  enum class Kind { unlimited, expired, due };
  Kind kind;
  QString text;  // already looked up
};

// Whole local calendar days from `now` to `expiry`; a day of 23 or 25 hours at a
// daylight-saving change still counts as one.
qint64 days_until(const QDateTime& now, const QDateTime& expiry);

// The subscription card's expiry line. Without a reset day the reset clause is
// left out rather than showing an empty number.
ExpiryText expiry_text(std::optional<qint64> expired_at, std::optional<qint64> reset_day,
                       const QDateTime& now);

}  // namespace tavro

#pragma once

#include <QString>

#include <optional>

namespace tavro {

// A value, or the error that kept it from being produced. Core operations hand
// these back instead of throwing.
template <class T>
struct CoreResult {
  std::optional<T> value;
  QString error;

  static CoreResult fail(QString why) { return {std::nullopt, std::move(why)}; }
  explicit operator bool() const { return value.has_value(); }
};

}  // namespace tavro

#include "screens/sign_in_validation.hpp"

#include <QRegularExpression>

namespace tavro {

std::optional<QString> email_error(const QString& email) {
  // \z, not $: PCRE's $ also matches before a trailing newline. Unicode
  // properties so \s covers the same spaces a browser's pattern does.
  static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+\z)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  if (email.isEmpty() || !pattern.match(email).hasMatch()) {
    return QStringLiteral("Invalid email!");
  }
  return std::nullopt;
}

std::optional<QString> password_error(const QString& password) {
  if (password.size() < 3) {
    return QStringLiteral("Password is too short!");
  }
  return std::nullopt;
}

std::optional<QString> confirmation_error(const QString& password, const QString& confirmation) {
  if (password != confirmation) {
    return QStringLiteral("Password do not match!");
  }
  return std::nullopt;
}

std::optional<QString> registration_password_error(const QString& password) {
  if (password.size() < 8) {
    return QStringLiteral("密码长度不能小于8位");
  }
  return std::nullopt;
}

}  // namespace tavro

#pragma once

#include <QString>

#include <optional>

namespace tavro {

// The form's own field checks; each answers the message to show, or none.
std::optional<QString> email_error(const QString& email);
std::optional<QString> password_error(const QString& password);
std::optional<QString> confirmation_error(const QString& password, const QString& confirmation);

// Registration asks for more than the form's minimum; refused before any request.
std::optional<QString> registration_password_error(const QString& password);

}  // namespace tavro

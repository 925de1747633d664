#pragma once

#include <QString>

namespace tavro {

// Masks secrets in a log text before it is written anywhere: passwords, auth
// tokens, Authorization/Cookie/Set-Cookie values, request bodies (anything
// after "request body"), credentials in URLs, and the JSON members
// "auth_data", "token", "subscribe_url", "uuid" (and other secret names) at any
// depth, also inside JSON embedded in a longer line and in key=value forms.
QString scrub_log_text(const QString& text);

}  // namespace tavro

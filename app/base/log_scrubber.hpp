#pragma once

#include <QString>

namespace tavro {

// Masks secrets in a log text before it is written anywhere: passwords, auth
// tokens, Authorization/Cookie/Set-Cookie values, request bodies (anything
// after "request body"), credentials in URLs, and the JSON members
// "auth_data", "token", "subscribe_url", "uuid" (and other secret names) at any
// depth, also inside JSON embedded in a longer line and in key=value forms.
// E-mail addresses and invite codes are masked too.
QString scrub_log_text(const QString& text);

// How a log line, a toast or a stored preference names an address that may
// carry a secret anywhere after its host (a subscription token in the path as
// well as in the query): the scheme and host only, "https://sub.example.net/…".
// Text that is no absolute address gives "<unreadable address>"; "" stays "".
QString address_for_display(const QString& url);

}  // namespace tavro

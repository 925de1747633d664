#pragma once

#include <QString>
#include <QUrl>

namespace tavro {

// `text` as a double-quoted JavaScript string literal that is also safe inside
// an HTML script element ("</script>" cannot end it).
QString javascript_string_literal(const QString& text);

// The origin a browser reports for `address` (location.origin): scheme, host and
// a port only when it is not the scheme's default. Empty for non-web addresses.
QString web_origin(const QUrl& address);

// The script run at each document creation of a panel window: it stores the
// token under "authorization" only in documents of `panel_origin`, so pages the
// panel links to (payment sites) never see it.
QString token_script(const QString& token, const QString& panel_origin);

}  // namespace tavro

#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace tavro {

// An address we are willing to open in a browser or web window: http or https
// with a host. Anything else a panel or bootstrap answer holds is refused.
std::optional<QUrl> web_address(const QString& text);

// The panel's page for one plan: base URL, "/#/plan/", id (joined as written).
QString plan_page_address(const QString& base_url, qint64 plan_id);

// Which of the panel's pages an address shows: the first part of the path in
// its "#/" fragment ("plan" for ".../#/plan/7"), else of its path, else "home".
// One window is kept per kind.
QString panel_page_kind(const QUrl& page);

// The name a page kind's window is titled with, in the user's language.
QString panel_page_title(const QString& kind);

}  // namespace tavro

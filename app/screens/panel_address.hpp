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

}  // namespace tavro

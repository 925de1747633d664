#include "screens/panel_address.hpp"

namespace tavro {

std::optional<QUrl> web_address(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url;
}

QString plan_page_address(const QString& base_url, qint64 plan_id) {
  return base_url + QStringLiteral("/#/plan/") + QString::number(plan_id);
}

}  // namespace tavro

#include "screens/panel_address.hpp"

#include "base/text_lookup.hpp"

#include <array>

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

namespace {

QString first_segment(const QString& path) {
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    // "#/order?page=2": the query belongs to the page, not to its kind.
    const QString name = part.section(u'?', 0, 0).trimmed().toLower();
    if (!name.isEmpty()) return name;
  }
  return {};
}

struct PageName {
  const char* kind;
  const char* title;
};

// The pages the store and the personal centre open.
constexpr std::array<PageName, 6> kPageNames{{
    {"plan", "购买套餐"},
    {"order", "我的订单"},
    {"ticket", "我的工单"},
    {"profile", "我的余额"},
    {"invite", "我的邀请"},
    {"traffic", "流量明细"},
}};

}  // namespace

QString panel_page_kind(const QUrl& page) {
  QString kind = first_segment(page.fragment(QUrl::FullyDecoded));
  if (kind.isEmpty()) kind = first_segment(page.path(QUrl::FullyDecoded));
  return kind.isEmpty() ? QStringLiteral("home") : kind;
}

QString panel_page_title(const QString& kind) {
  for (const PageName& name : kPageNames) {
    if (kind == QLatin1StringView(name.kind)) return lookup(QString::fromUtf8(name.title));
  }
  return QStringLiteral("Tavro Pro");
}

}  // namespace tavro

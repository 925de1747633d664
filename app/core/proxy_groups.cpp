#include "core/proxy_groups.hpp"

#include <algorithm>

#include "core/core_log.hpp"

#include <QJsonDocument>

#include <nlohmann/json.hpp>

namespace tavro {

std::optional<ProxyGroups> ProxyGroups::parse(const QByteArray& json_text, QString* error) {
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json_text, &parse_error);
  if (parse_error.error != QJsonParseError::NoError) {
    if (error) *error = parse_error.errorString();
    return std::nullopt;
  }
  if (!doc.isObject()) {
    if (error) *error = QStringLiteral("proxies document is not an object");
    return std::nullopt;
  }
  ProxyGroups groups;
  groups.document_ = doc.object();
  // QJsonObject sorts its keys; a second, order-keeping parse recovers the names' order.
  const auto ordered = nlohmann::ordered_json::parse(json_text.constData(), json_text.constData() + json_text.size(),
                                                     nullptr, false);
  if (ordered.is_object()) {
    if (auto it = ordered.find("proxies"); it != ordered.end() && it->is_object()) {
      for (const auto& [name, value] : it->items()) {
        const QString q = QString::fromStdString(name);
        if (!groups.names_.contains(q)) groups.names_ << q;
      }
    }
  }
  return groups;
}

QJsonObject ProxyGroups::entry(const QString& name) const {
  return document_.value(QLatin1String("proxies")).toObject().value(name).toObject();
}

QList<QPair<QString, int>> ProxyGroups::unsupported_types() const {
  QList<QPair<QString, int>> counts;
  for (const QString& name : names_) {
    const QJsonObject e = entry(name);
    if (e.value(QLatin1String("type")).toString() != QLatin1String("Unsupported")) continue;
    const QString type = e.value(QLatin1String("unsupported-type")).toString();
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == type; });
    if (it == counts.end()) {
      counts.append({type, 1});
    } else {
      ++it->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return counts;
}

QStringList ProxyGroups::selector_groups(const std::optional<QString>& mode) const {
  const QJsonObject map = document_.value(QLatin1String("proxies")).toObject();
  qCDebug(lc_core).noquote() << "maps: " + QString::fromUtf8(QJsonDocument(map).toJson(QJsonDocument::Compact));
  QStringList selectors;
  for (const QString& name : names_) {
    if (map.value(name).toObject().value(QLatin1String("type")).toString() == QLatin1String("Selector")) {
      selectors << name;
    }
  }
  qCDebug(lc_core).noquote() << "selectors: " + selectors.join(QStringLiteral(", "));
  const bool global = mode.value_or(QStringLiteral("direct")) == QLatin1String("global");
  QStringList shown;
  for (const QString& name : selectors) {
    const bool named_global =
        map.value(name).toObject().value(QLatin1String("name")).toString().toLower() == QLatin1String("global");
    if (named_global == global) shown << name;
  }
  return shown;
}

std::optional<QString> ProxyGroups::selected_node(const std::optional<QString>& mode, QString* error) const {
  const QStringList groups = selector_groups(mode);
  if (groups.isEmpty()) {
    if (error) *error = QStringLiteral("no selector group");
    return std::nullopt;
  }
  const QJsonValue now = entry(groups.last()).value(QLatin1String("now"));
  if (!now.isString()) {
    if (error) *error = QStringLiteral("group %1 has no current node").arg(groups.last());
    return std::nullopt;
  }
  return now.toString();
}

}  // namespace tavro

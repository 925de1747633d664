#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The get_proxies document. The member "proxies" is kept together with the
// order its names had in the JSON text, which QJsonObject alone would lose.
class ProxyGroups {
public:
  ProxyGroups() = default;

  // None when the text is not JSON or not an object.
  static std::optional<ProxyGroups> parse(const QByteArray& json_text, QString* error = nullptr);

  bool empty() const { return document_.isEmpty(); }
  const QJsonObject& document() const { return document_; }
  // Names under "proxies", in the order of the JSON text.
  const QStringList& names() const { return names_; }
  QJsonObject entry(const QString& name) const;

  // Selector groups shown for a mode: the one named "global" (any case) in global
  // mode, every other one otherwise. A missing mode counts as "direct".
  QStringList selector_groups(const std::optional<QString>& mode) const;
  // The "now" of the last selector group for the mode; none with the reason when missing.
  std::optional<QString> selected_node(const std::optional<QString>& mode, QString* error = nullptr) const;

  // The nodes the engine left out, counted by their type, most first:
  // {"hysteria2", 3}, {"tuic", 1}.
  QList<QPair<QString, int>> unsupported_types() const;

  bool operator==(const ProxyGroups& other) const { return document_ == other.document_ && names_ == other.names_; }

private:
  QJsonObject document_;
  QStringList names_;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::ProxyGroups)

#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

// The core's general settings as get_configs reports them. Each member is read
// leniently: the engine and older cores disagree on numbers versus texts.
struct GeneralConfig {
  std::optional<qint64> port;
  std::optional<qint64> socks_port;
  std::optional<qint64> redir_port;
  std::optional<qint64> tproxy_port;
  std::optional<qint64> mixed_port;
  std::optional<QStringList> authentication;
  // Our engine reports only how many entries it holds, never the pairs.
  std::optional<qint64> authentication_count;
  std::optional<bool> allow_lan;
  std::optional<QString> bind_address;
  std::optional<QString> mode;
  std::optional<QString> log_level;
  std::optional<bool> ipv6;

  static GeneralConfig from_json(const QJsonObject& object);
  QString to_text() const;

  bool operator==(const GeneralConfig&) const = default;
};

}  // namespace tavro

Q_DECLARE_METATYPE(tavro::GeneralConfig)

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace tavro {

// The subscription profile the dev panel serves: a mixed port, a select group
// "Proxy" over DIRECT and the given nodes, a url-test group when there are
// nodes, and rules that use rule providers served by the same panel.
class ProfileBuilder {
 public:
  // Each entry is one proxy in YAML flow form; fails when one is not a map
  // with a text "name".
  static std::optional<ProfileBuilder> from_entries(const QStringList& entries, QString* error);

  QByteArray profile(const QString& base_url, int mixed_port) const;

  // The rule provider names, and one provider's payload (empty when unknown).
  static QStringList rule_provider_names();
  static QByteArray rule_provider(const QString& name);

 private:
  ProfileBuilder() = default;

  std::vector<YAML::Node> nodes_;
  QStringList names_;
};

}  // namespace tavro

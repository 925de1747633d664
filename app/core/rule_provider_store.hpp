#pragma once

#include "core/http_download.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_value.hpp"

#include <QCoroTask>
#include <QDir>
#include <QString>

#include <optional>
#include <vector>

namespace tavro {

// Fills the payload table from a profile's "rule-providers": http providers are
// downloaded and cached under home_dir/providers/ (the cache serves when a later
// download fails), file providers are read from inside home_dir only.
class RuleProviderStore {
public:
  static constexpr qint64 max_provider_bytes = 8 * 1024 * 1024;

  // One entry of "rule-providers" as the profile gives it.
  struct Spec {
    QString name;
    QString type;
    QString behavior;
    QString url;
    QString path;
    bool operator==(const Spec&) const = default;
  };

  explicit RuleProviderStore(QDir home_dir, HttpDownload::Options options = default_options());

  // The providers of a "rule-providers" map. None, with the reason, when a
  // field holds a list or a map: the profile is then not converted.
  // Fields come from the entry or the maps its "<<" keys merge in.
  static std::optional<std::vector<Spec>> read_specs(const YamlValue& providers, QString* error);

  QCoro::Task<PayloadTable> load(std::vector<Spec> specs);

  // The file a provider path names inside home_dir; empty when the path leaves it.
  QString confined_path(const QString& path) const;
  QString cache_path(const QString& provider_name) const;

  static HttpDownload::Options default_options();

private:
  QCoro::Task<std::optional<QString>> fetch_http(QString name, QUrl url);
  std::optional<QString> read_file(const QString& name, const QString& path) const;

  QDir home_dir_;
  HttpDownload::Options options_;
};

}  // namespace tavro

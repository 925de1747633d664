#pragma once

#include "core/http_download.hpp"

#include <QCoroTask>
#include <QDir>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace tavro {

// Keeps the copies of a profile's http "proxy-providers" at their paths inside
// home_dir, where the engine reads them. A download replaces a copy only when
// it is complete, within bounds and looks like a node list; otherwise the last
// good copy stays.
class ProxyProviderStore {
public:
  // What the engine takes of one provider file.
  static constexpr qint64 max_provider_bytes = 16 * 1024 * 1024;
  // Shorter refresh intervals are raised to this.
  static constexpr std::chrono::seconds min_interval{60};

  explicit ProxyProviderStore(QDir home_dir, HttpDownload::Options options = default_options());

  // Downloads every http provider side by side; answers how many copies changed.
  QCoro::Task<int> fetch(nlohmann::ordered_json providers);

  // Where a provider's copy lives: its "path" inside home_dir, or the default
  // the engine uses for one without a path; empty when the path leaves home_dir.
  QString copy_path(const QString& name, const nlohmann::ordered_json& spec) const;
  // The shortest "interval" of the http providers; none when none asks for one.
  static std::optional<std::chrono::seconds> refresh_interval(const nlohmann::ordered_json& providers);

  static HttpDownload::Options default_options();

private:
  QCoro::Task<bool> fetch_one(QString name, QUrl url, QString path);

  QDir home_dir_;
  HttpDownload::Options options_;
};

}  // namespace tavro

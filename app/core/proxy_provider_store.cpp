#include "core/proxy_provider_store.hpp"

#include "core/core_log.hpp"
#include "core/rule_provider_store.hpp"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QCoroTask>

#include <algorithm>

namespace tavro {

namespace {

// A node list: a profile with "proxies:" or share links, either maybe in
// base64. A captive portal's page or an error text must not replace a copy.
bool looks_like_nodes(const QByteArray& data) {
  const auto has_nodes = [](const QByteArray& text) {
    return text.contains("proxies:") || text.contains("://");
  };
  if (has_nodes(data)) return true;
  const auto decoded = QByteArray::fromBase64Encoding(data.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (decoded && has_nodes(decoded.decoded)) return true;
  const auto url_safe = QByteArray::fromBase64Encoding(data.trimmed(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  return url_safe && has_nodes(url_safe.decoded);
}

}  // namespace

ProxyProviderStore::ProxyProviderStore(QDir home_dir, HttpDownload::Options options)
    : home_dir_(std::move(home_dir)), options_(std::move(options)) {}

HttpDownload::Options ProxyProviderStore::default_options() {
  HttpDownload::Options options;
  options.max_bytes = max_provider_bytes;
  options.log_progress = false;
  return options;
}

QString ProxyProviderStore::copy_path(const QString& name, const nlohmann::ordered_json& spec) const {
  const QString path = QString::fromStdString(spec.is_object() ? spec.value("path", std::string()) : std::string());
  if (!path.isEmpty()) return RuleProviderStore(home_dir_).confined_path(path);
  // The engine's default: the name is the profile author's text, a digest keeps it out of the path.
  const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return home_dir_.absoluteFilePath(QStringLiteral("providers/proxies-") + QString::fromLatin1(digest) +
                                    QStringLiteral(".yaml"));
}

std::optional<std::chrono::seconds> ProxyProviderStore::refresh_interval(const nlohmann::ordered_json& providers) {
  std::optional<std::chrono::seconds> shortest;
  if (!providers.is_object()) return shortest;
  for (const auto& [name, spec] : providers.items()) {
    if (!spec.is_object() || spec.value("type", std::string()) != "http") continue;
    const auto it = spec.find("interval");
    if (it == spec.end() || !it->is_number_integer() || it->get<long long>() <= 0) continue;
    const auto interval = std::max(std::chrono::seconds(it->get<long long>()), min_interval);
    if (!shortest || interval < *shortest) shortest = interval;
  }
  return shortest;
}

QCoro::Task<bool> ProxyProviderStore::fetch_one(QString name, QUrl url, QString path) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  const auto result = co_await HttpDownload::get(url, &buffer, options_);
  if (!result.ok) {
    qCWarning(lc_core).noquote() << "proxy provider" << name << "download failed:" << result.error
                                 << (QFile::exists(path) ? "; the last copy stays" : "");
    co_return false;
  }
  if (!looks_like_nodes(data)) {
    qCWarning(lc_core).noquote() << "proxy provider" << name << "answered something that is not a node list"
                                 << (QFile::exists(path) ? "; the last copy stays" : "");
    co_return false;
  }
  QFile old(path);
  if (old.open(QIODevice::ReadOnly) && old.size() == data.size() && old.readAll() == data) co_return false;
  old.close();
  const QString dir = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(dir)) {
    qCWarning(lc_core).noquote() << "proxy provider" << name << "cannot be kept: no folder";
    co_return false;
  }
  // A private copy, as the profile that names it is; written whole, then renamed in.
  QSaveFile out(path);
  if (!(out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit() &&
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))) {
    qCWarning(lc_core).noquote() << "proxy provider" << name << "cannot be kept:" << out.errorString();
    co_return false;
  }
  qCInfo(lc_core).noquote() << "proxy provider" << name << "downloaded," << data.size() << "bytes";
  co_return true;
}

QCoro::Task<int> ProxyProviderStore::fetch(nlohmann::ordered_json providers) {
  int changed = 0;
  if (!providers.is_object()) co_return changed;
  std::vector<QCoro::Task<bool>> downloads;
  for (const auto& [key, spec] : providers.items()) {
    if (!spec.is_object() || spec.value("type", std::string()) != "http") continue;
    const QString name = QString::fromStdString(key);
    const QUrl url(QString::fromStdString(spec.value("url", std::string())));
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
      qCWarning(lc_core).noquote() << "proxy provider" << name << "has no usable url";
      continue;
    }
    const QString path = copy_path(name, spec);
    if (path.isEmpty()) {
      qCWarning(lc_core).noquote() << "proxy provider" << name << "refused: its path must stay inside the home directory";
      continue;
    }
    downloads.push_back(fetch_one(name, url, path));  // starts at once: all download side by side
  }
  for (auto& d : downloads) {
    if (co_await std::move(d)) ++changed;
  }
  co_return changed;
}

}  // namespace tavro

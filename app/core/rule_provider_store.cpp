#include "core/rule_provider_store.hpp"

#include "core/core_log.hpp"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

namespace tavro {

RuleProviderStore::RuleProviderStore(QDir home_dir, HttpDownload::Options options)
    : home_dir_(std::move(home_dir)), options_(std::move(options)) {}

HttpDownload::Options RuleProviderStore::default_options() {
  HttpDownload::Options options;
  options.max_bytes = max_provider_bytes;
  options.log_progress = false;
  return options;
}

QString RuleProviderStore::confined_path(const QString& path) const {
  if (path.isEmpty() || QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('~'))) return QString();
  const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  if (parts.contains(QStringLiteral(".."))) return QString();
  return QDir::cleanPath(home_dir_.absoluteFilePath(path));
}

QString RuleProviderStore::cache_path(const QString& provider_name) const {
  // Names are the profile author's text; a digest keeps them out of the path.
  const QByteArray digest = QCryptographicHash::hash(provider_name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return home_dir_.absoluteFilePath(QStringLiteral("providers/") + QString::fromLatin1(digest) + QStringLiteral(".txt"));
}

std::optional<QString> RuleProviderStore::read_file(const QString& name, const QString& path) const {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lc_core).noquote() << "rule provider" << name << "cannot be read:" << file.errorString();
    return std::nullopt;
  }
  if (file.size() > max_provider_bytes) {
    qCWarning(lc_core).noquote() << "rule provider" << name << "is larger than" << max_provider_bytes << "bytes";
    return std::nullopt;
  }
  return QString::fromUtf8(file.readAll());
}

QCoro::Task<std::optional<QString>> RuleProviderStore::fetch_http(QString name, QUrl url) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  const auto result = co_await HttpDownload::get(url, &buffer, options_);
  const QString cache = cache_path(name);
  if (result.ok) {
    home_dir_.mkpath(QStringLiteral("providers"));
    // A private copy, as the profile that names it is.
    QFile::setPermissions(home_dir_.filePath(QStringLiteral("providers")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile out(cache);
    if (out.open(QIODevice::WriteOnly) && out.write(data) == data.size() && out.commit() &&
        QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      qCInfo(lc_core).noquote() << "rule provider" << name << "downloaded," << data.size() << "bytes";
    } else {
      qCWarning(lc_core).noquote() << "rule provider" << name << "cannot be cached:" << out.errorString();
    }
    co_return QString::fromUtf8(data);
  }
  qCWarning(lc_core).noquote() << "rule provider" << name << "download failed:" << result.error;
  if (QFile::exists(cache)) {
    qCInfo(lc_core).noquote() << "rule provider" << name << "taken from the cache";
    co_return read_file(name, cache);
  }
  co_return std::nullopt;
}

std::optional<std::vector<RuleProviderStore::Spec>> RuleProviderStore::read_specs(const YamlValue& providers,
                                                                                   QString* error) {
  std::vector<Spec> specs;
  if (!providers.is_map()) return specs;
  for (const auto& [key, entry] : providers.entries()) {
    if (!entry->is_map() || key->is_merge_key()) continue;
    Spec spec;
    spec.name = QString::fromStdString(key->text());
    for (auto [field, out] : {std::pair{"type", &spec.type}, std::pair{"behavior", &spec.behavior},
                              std::pair{"url", &spec.url}, std::pair{"path", &spec.path}}) {
      const YamlValue* value = entry->find(field);
      if (!value || value->kind() == YamlValue::Kind::null) continue;
      if (value->kind() != YamlValue::Kind::scalar) {
        if (error) {
          *error = QStringLiteral("rule provider %1: \"%2\" is not a text").arg(spec.name, QString::fromLatin1(field));
        }
        return std::nullopt;
      }
      // The engine reads any scalar as its text.
      *out = QString::fromStdString(value->text());
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

QCoro::Task<PayloadTable> RuleProviderStore::load(std::vector<Spec> specs) {
  PayloadTable table;
  struct Pending {
    QString name;
    QString behavior;
    std::optional<QCoro::Task<std::optional<QString>>> download;
    std::optional<QString> text;
  };
  std::vector<Pending> pending;
  for (const Spec& spec : specs) {
    Pending p;
    p.name = spec.name;
    p.behavior = spec.behavior;
    if (spec.type == QLatin1String("http")) {
      const QUrl url(spec.url);
      if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qCWarning(lc_core).noquote() << "rule provider" << p.name << "has no usable url";
        continue;
      }
      p.download = fetch_http(p.name, url);  // starts at once; all providers download side by side
    } else if (spec.type == QLatin1String("file")) {
      const QString path = confined_path(spec.path);
      if (path.isEmpty()) {
        qCWarning(lc_core).noquote() << "rule provider" << p.name << "refused: its path must stay inside the home directory";
        continue;
      }
      p.text = read_file(p.name, path);
    } else {
      qCWarning(lc_core).noquote() << "rule provider" << p.name << "has an unknown type";
      continue;
    }
    pending.push_back(std::move(p));
  }
  for (auto& p : pending) {
    if (p.download) p.text = co_await std::move(*p.download);
    if (!p.text) continue;
    // A provider file is as untrusted as the profile: read off the UI thread.
    // Named, not a temporary: GCC 12 mishandles temporaries inside co_await expressions.
    QFuture<std::optional<QStringList>> reading =
        QtConcurrent::run([text = *p.text, behavior = p.behavior] {
          return RuleSetConverter::expand_payload(behavior, RuleSetConverter::parse_payload(text));
        });
    auto lines = co_await reading;
    if (!lines) {
      qCWarning(lc_core).noquote() << "rule provider" << p.name << "has an unknown behavior" << p.behavior;
      continue;
    }
    table[p.name] = std::move(*lines);
  }
  co_return table;
}

}  // namespace tavro

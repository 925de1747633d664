#include "core/core_home.hpp"

#include "core/core_log.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tavro {
namespace {

const QString config_file = QStringLiteral("config.yaml");
const QString country_file = QStringLiteral("Country.mmdb");
const QString lock_file = QStringLiteral("clash.lock");
const QString profile_file = QStringLiteral("velk.yaml");

constexpr QFileDevice::Permissions owner_only_dir = CoreHome::owner_only_file | QFileDevice::ExeOwner;

QString find_assets_dir() {
  // Beside the build tree's bin/ or the installed program's share/ folder.
  const QString app_dir = QCoreApplication::applicationDirPath();
  for (const QString& candidate : {app_dir + QStringLiteral("/../assets"),
                                   app_dir + QStringLiteral("/../share/tavro-pro/assets"),
                                   app_dir + QStringLiteral("/assets")}) {
    if (QFileInfo::exists(candidate + QStringLiteral("/tp/clash/config.yaml"))) return QDir::cleanPath(candidate);
  }
  return QDir::cleanPath(app_dir + QStringLiteral("/../assets"));
}

QString write_atomically(const QString& path, const QByteArray& bytes) {
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
  }
  return QString();
}

}  // namespace

CoreHome::CoreHome(std::unique_ptr<FileLock> lock) : lock_(std::move(lock)) {}

QString CoreHome::config_path() const { return dir_.absoluteFilePath(config_file); }
QString CoreHome::profile_path() const { return dir_.absoluteFilePath(profile_file); }
QString CoreHome::part_path() const { return profile_path() + QStringLiteral(".part"); }

QString CoreHome::prepare(const QString& app_data_dir, const QString& assets_dir) {
  const QString base =
      app_data_dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : app_data_dir;
  if (base.isEmpty()) return QStringLiteral("Unable to get application support directory");
  dir_ = QDir(QDir(base).filePath(QStringLiteral("clash")));
  set_ = true;
  if (!dir_.exists() && !QDir().mkpath(dir_.path())) return QStringLiteral("cannot create %1").arg(dir_.path());
  // The home holds the subscription profile with its node passwords and the
  // engine's log of where the user went: the user's alone. A profile left by
  // an older version is made private too.
  QFile::setPermissions(dir_.path(), owner_only_dir);
  if (dir_.exists(profile_file)) QFile::setPermissions(dir_.filePath(profile_file), owner_only_file);

  const QString assets = (assets_dir.isEmpty() ? find_assets_dir() : assets_dir) + QStringLiteral("/tp/clash/");
  {
    QFile country(assets + country_file);
    if (!country.open(QIODevice::ReadOnly)) return QStringLiteral("missing built-in asset %1").arg(country.fileName());
    // A database the user put here is theirs: never overwritten.
    if (!dir_.exists(country_file)) {
      if (QString failure = write_atomically(dir_.filePath(country_file), country.readAll()); !failure.isEmpty()) {
        return failure;
      }
    }
  }
  {
    QFile config(assets + config_file);
    if (!config.open(QIODevice::ReadOnly)) return QStringLiteral("missing built-in asset %1").arg(config.fileName());
    if (QString failure = write_atomically(config_path(), config.readAll()); !failure.isEmpty()) return failure;
  }

  take_lock();
  // A half download left by a run that was killed: with the lock held no other
  // instance can be writing it.
  if (holds_lock()) QFile::remove(part_path());
  return QString();
}

void CoreHome::take_lock() {
  QString error;
  if (!lock_->try_lock(dir_.absoluteFilePath(lock_file), &error)) {
    qCCritical(lc_core).noquote() << "acquire lock error" << error;
  }
}

void CoreHome::remove_subscription_files() {
  if (!set_) return;
  bool removed = true;
  for (const QString& name : {profile_file, profile_file + QStringLiteral(".part")}) {
    if (dir_.exists(name)) removed = QFile::remove(dir_.filePath(name)) && removed;
  }
  if (QDir providers(dir_.filePath(QStringLiteral("providers"))); providers.exists()) {
    removed = providers.removeRecursively() && removed;
  }
  if (!removed) qCWarning(lc_core).noquote() << "the subscription profile or its rule providers could not be removed";
}

}  // namespace tavro

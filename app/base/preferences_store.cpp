#include "base/preferences_store.hpp"

#include "base/app_info.hpp"
#include "base/keychain_credential_store.hpp"
#include "base/log_categories.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

namespace tavro {

PreferencesStore::PreferencesStore(QString settings_file, std::unique_ptr<CredentialStore> credentials,
                                   QObject* parent)
    : QObject(parent), settings_file_(std::move(settings_file)), credentials_(std::move(credentials)) {}

PreferencesStore::~PreferencesStore() = default;

QString PreferencesStore::default_settings_file() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/preferences.ini");
}

QString PreferencesStore::default_credential_service() {
  // The token goes with the preferences: a program that keeps them under an
  // organisation of its own (each test process does) keeps its token apart too.
  const auto organisation = QCoreApplication::organizationName();
  return organisation.isEmpty() ? AppInfo::name() : AppInfo::name() + QStringLiteral(" (%1)").arg(organisation);
}

PreferencesStore& PreferencesStore::instance() {
  static PreferencesStore store(default_settings_file(),
                                std::make_unique<KeychainCredentialStore>(default_credential_service()));
  return store;
}

QCoro::Task<bool> PreferencesStore::load() {
  if (loaded_) co_return true;
  if (loading_) {
    const bool ok = co_await qCoro(this, &PreferencesStore::load_finished);
    co_return ok;
  }
  loading_ = true;
  const bool ok = co_await read_all();
  loading_ = false;
  loaded_ = ok;
  emit load_finished(ok);
  co_return ok;
}

QCoro::Task<bool> PreferencesStore::read_all() {
  // A process killed between creating the write lock and filling in its
  // owner leaves an empty lock file; QSettings cannot tell its owner is gone
  // and would block every write until the file is 30 s old. Loading happens
  // once, after the single-instance check, so no live writer can own it.
  if (const QFileInfo lock(settings_file_ + QStringLiteral(".lock")); lock.exists() && lock.size() == 0) {
    QFile::remove(lock.filePath());
  }
  remove_stray_copies();
  make_private();
  auto settings = std::make_unique<QSettings>(settings_file_, QSettings::IniFormat);
  // Writes go to a temporary file that replaces the old one, never in place:
  // a crash during a write leaves the previous file whole.
  settings->setAtomicSyncRequired(true);
  if (settings->status() != QSettings::NoError) {
    qCWarning(lc_shell) << "Preferences could not be read from" << settings_file_ << "status" << settings->status();
    co_return false;
  }

  QHash<QString, QVariant> values;
  for (const auto& key : settings->allKeys()) values.insert(key, settings->value(key));

  const QString token = token_key();
  if (values.contains(token)) {
    // An older installation kept the token in the plain file: move it.
    if (co_await credentials_->write(token, values.value(token).toString())) {
      settings->remove(token);
      settings->sync();
      if (settings->status() != QSettings::NoError) {
        qCWarning(lc_shell) << "The old copy of the sign-in token could not be removed from" << settings_file_;
      } else {
        qCInfo(lc_shell) << "Moved the sign-in token into the credential store";
      }
    } else {
      qCWarning(lc_shell) << "The credential store is unavailable; the sign-in token stays in its old place until "
                             "it can be moved";
    }
  } else {
    const CredentialRead read = co_await credentials_->read(token);
    if (read.failed) {
      qCWarning(lc_shell) << "The credential store is unavailable; starting signed out";
    } else if (read.value) {
      values.insert(token, *read.value);
    }
  }

  settings_ = std::move(settings);
  values_ = std::move(values);
  co_return true;
}

void PreferencesStore::remove_stray_copies() const {
  // A write replaces the file by linking a full copy as "<file>.XXXXXX" and
  // renaming it; a process killed between the two leaves the copy behind.
  const QFileInfo info(settings_file_);
  const QRegularExpression copy(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(info.fileName())));
  const QDir dir = info.absoluteDir();
  for (const QString& name : dir.entryList({info.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden)) {
    if (copy.match(name).hasMatch() && QFile::remove(dir.filePath(name))) {
      qCInfo(lc_shell) << "Removed a copy of the preferences left by an interrupted write:" << name;
    }
  }
}

void PreferencesStore::make_private() const {
  // Each write copies the mode of the file it replaces onto its new copy, so
  // an owner-only file keeps every later copy owner-only too.
  constexpr auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  QDir().mkpath(QFileInfo(settings_file_).absolutePath());
  QFile file(settings_file_);
  if (!file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
  file.close();
  if (QFileInfo(settings_file_).isFile() && !file.setPermissions(owner_only)) {
    qCWarning(lc_shell) << "The preferences file could not be made private:" << file.errorString();
  }
}

std::optional<QVariant> PreferencesStore::stored(const QString& key) const {
  if (!loaded_) return std::nullopt;
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) return std::nullopt;
  return *it;
}

std::optional<QString> PreferencesStore::get_text(const QString& key) const {
  const auto value = stored(key);
  if (!value) return std::nullopt;
  return value->toString();
}

QString PreferencesStore::get_text(const QString& key, const QString& fallback) const {
  return get_text(key).value_or(fallback);
}

bool PreferencesStore::get_bool(const QString& key, bool fallback) const {
  const auto value = stored(key);
  if (!value) return fallback;
  if (value->metaType().id() == QMetaType::Bool) return value->toBool();
  // The INI file gives every value back as text.
  const QString text = value->toString().trimmed().toLower();
  if (text == u"true" || text == u"1") return true;
  if (text == u"false" || text == u"0") return false;
  return fallback;
}

qint64 PreferencesStore::get_int(const QString& key, qint64 fallback) const {
  const auto value = stored(key);
  if (!value) return fallback;
  bool ok = false;
  const qint64 number = value->toString().trimmed().toLongLong(&ok);
  return ok ? number : fallback;
}

double PreferencesStore::get_real(const QString& key, double fallback) const {
  const auto value = stored(key);
  if (!value) return fallback;
  bool ok = false;
  const double number = value->toString().trimmed().toDouble(&ok);
  return ok ? number : fallback;
}

QStringList PreferencesStore::get_list(const QString& key, QStringList fallback) const {
  const auto value = stored(key);
  if (!value) return fallback;
  if (value->metaType().id() == QMetaType::QStringList) return value->toStringList();
  // One item reads back from the INI file as plain text.
  const QString text = value->toString();
  return text.isEmpty() ? QStringList{} : QStringList{text};
}

QCoro::Task<bool> PreferencesStore::set(const QString& key, const QVariant& value) {
  if (!loaded_ && !co_await load()) co_return false;
  const int type = value.metaType().id();
  if (!value.isValid() || (type != QMetaType::QString && type != QMetaType::Bool)) co_return false;

  values_.insert(key, value);
  emit value_changed(key);

  if (key == token_key()) co_return co_await write_token(value.toString());

  settings_->setValue(key, value);
  settings_->sync();
  if (settings_->status() != QSettings::NoError) {
    qCWarning(lc_shell) << "Preference" << key << "could not be written to" << settings_file_;
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> PreferencesStore::write_token(const QString& token) {
  const bool ok = co_await credentials_->write(token_key(), token);
  if (!ok) {
    qCWarning(lc_shell) << "The credential store is unavailable; the sign-in token is kept in memory for this "
                           "session only";
  }
  // A copy left by an older installation must not outlive a newer value.
  if (settings_->contains(token_key())) {
    settings_->remove(token_key());
    settings_->sync();
  }
  co_return ok;
}

}  // namespace tavro

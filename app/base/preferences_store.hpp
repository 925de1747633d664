#pragma once

#include "base/credential_store.hpp"
#include "base/preference_keys.hpp"

#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tavro {

// The settings and the sign-in token that survive a restart. An INI file holds
// the settings; "token" lives in the credential store only. Reads come from
// memory after the first load; writes update memory at once, then the store.
class PreferencesStore : public QObject {
  Q_OBJECT

 public:
  explicit PreferencesStore(QString settings_file, std::unique_ptr<CredentialStore> credentials,
                            QObject* parent = nullptr);
  ~PreferencesStore() override;

  // The process-wide store: "<app config>/preferences.ini" and the system's
  // credential store under default_credential_service().
  static PreferencesStore& instance();
  static QString default_settings_file();
  // "Tavro Pro", or "Tavro Pro (<organisation>)" when the application has one.
  static QString default_credential_service();

  // Reads every stored pair once; overlapping calls share one read. False
  // leaves the store unloaded, so a later call tries again.
  QCoro::Task<bool> load();
  bool is_loaded() const { return loaded_; }

  // Reads give the fallback (or absent) while unloaded or when the key is absent.
  std::optional<QString> get_text(const QString& key) const;
  QString get_text(const QString& key, const QString& fallback) const;
  bool get_bool(const QString& key, bool fallback) const;
  qint64 get_int(const QString& key, qint64 fallback) const;
  double get_real(const QString& key, double fallback) const;
  QStringList get_list(const QString& key, QStringList fallback) const;

  // Stores a text or a truth value; anything else stores nothing and yields
  // false. True when the value reached the file or the credential store.
  QCoro::Task<bool> set(const QString& key, const QVariant& value);

  // The key kept in the credential store.
  static QString token_key() { return preference_keys::token(); }

 signals:
  void value_changed(const QString& key);
  void load_finished(bool ok);

 private:
  QCoro::Task<bool> read_all();
  void remove_stray_copies() const;
  void make_private() const;
  QCoro::Task<bool> write_token(const QString& token);
  std::optional<QVariant> stored(const QString& key) const;

  QString settings_file_;
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<QSettings> settings_;
  QHash<QString, QVariant> values_;
  bool loaded_ = false;
  bool loading_ = false;
};

}  // namespace tavro

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro {

// The dev panel's accounts and sign-in sessions, kept in one JSON file in its
// data directory. Passwords are stored as salted PBKDF2-HMAC-SHA256 hashes and
// sessions by the SHA-256 of their token, so the file holds no secret a
// reader could sign in with.
class AccountBook {
 public:
  struct Account {
    qint64 id = 0;
    QString email;
    QString uuid;
    // Opaque per-account token in the subscription profile address.
    QString subscription_token;
    qint64 created_at = 0;
    std::optional<qint64> plan_id;
    std::optional<qint64> expired_at;
    qint64 upload = 0;
    qint64 download = 0;
    qint64 transfer_enable = 0;
    qint64 reset_day = 0;
    std::optional<qint64> last_login_at;
  };

  explicit AccountBook(QString file_path);

  // Reads the file; a missing file is an empty book. False with `error` for
  // a file that cannot be read or parsed.
  bool load(QString* error);

  // Adds an account; fails with the text to show (address taken, ...).
  std::optional<QString> create(const QString& email, const QString& password,
                                const Account& terms);
  const Account* verify(const QString& email, const QString& password);
  // A fresh random session token for the account.
  QString issue_token(qint64 account_id);
  const Account* account_for_token(const QString& token) const;
  const Account* account_for_subscription(const QString& subscription_token) const;
  const Account* find(const QString& email) const;

  const QString& file_path() const { return file_path_; }

  static QString random_hex(int bytes);

 private:
  struct Session {
    QByteArray token_hash;
    qint64 account_id = 0;
  };
  struct StoredAccount {
    Account account;
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
  };

  bool save();
  static QByteArray hash_password(const QString& password, const QByteArray& salt, int iterations);

  QString file_path_;
  std::vector<StoredAccount> accounts_;
  std::vector<Session> sessions_;
};

}  // namespace tavro

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavro {

// The dev panel's accounts and sign-in sessions, kept in one JSON file in its
// data directory. Passwords are stored as salted PBKDF2-HMAC-SHA256 hashes and
// sessions by the SHA-256 of their token, so the file holds no secret a
// reader could sign in with. Sessions end at sign-out or when they expire.
class AccountBook {
 public:
  // Seconds since the epoch.
  using Clock = std::function<qint64()>;
  // The hash of a password with a salt and an iteration count. It is slow on
  // purpose, so the panel runs it off its event loop (see check / finish_check).
  using Hasher = std::function<QByteArray(const QString& password, const QByteArray& salt, int iterations)>;

  static constexpr qint64 default_session_lifetime = 7 * 24 * 3600;

  // What a password check needs besides the password. An unknown address gets
  // a stand-in with the same cost, so its answer takes as long as a wrong
  // password's and does not tell which addresses have accounts.
  struct Check {
    qint64 account_id = 0;  // 0: no such account
    QByteArray salt;
    int iterations = 0;
    QByteArray expected;
  };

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

  explicit AccountBook(QString file_path, Clock clock = {}, qint64 session_lifetime = default_session_lifetime,
                       Hasher hasher = {});

  // Reads the file; a missing file is an empty book. False with `error` for
  // a file that cannot be read or parsed.
  bool load(QString* error);

  // Adds an account; fails with the text to show (address taken, ...).
  std::optional<QString> create(const QString& email, const QString& password,
                                const Account& terms);
  // check, hash and finish_check in one step.
  const Account* verify(const QString& email, const QString& password);
  Check check(const QString& email) const;
  // The account when `hash` (the hasher's answer for the check) matches.
  const Account* finish_check(const Check& check, const QByteArray& hash);
  const Hasher& hasher() const { return hasher_; }
  // A fresh random session token for the account, valid for the session lifetime.
  QString issue_token(qint64 account_id);
  // Ends the session of `token`; false when there was none.
  bool end_session(const QString& token);
  // The account of a session that has not ended or expired.
  const Account* account_for_token(const QString& token) const;
  const Account* account_for_subscription(const QString& subscription_token) const;
  const Account* find(const QString& email) const;

  const QString& file_path() const { return file_path_; }

  static QString random_hex(int bytes);
  static QByteArray pbkdf2(const QString& password, const QByteArray& salt, int iterations);

 private:
  struct Session {
    QByteArray token_hash;
    qint64 account_id = 0;
    qint64 expires_at = 0;
  };
  struct StoredAccount {
    Account account;
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
  };

  bool save();
  void drop_expired_sessions();

  QString file_path_;
  Clock clock_;
  qint64 session_lifetime_;
  Hasher hasher_;
  // The stand-in salt for addresses without an account.
  QByteArray unknown_salt_;
  std::vector<StoredAccount> accounts_;
  std::vector<Session> sessions_;
};

}  // namespace tavro

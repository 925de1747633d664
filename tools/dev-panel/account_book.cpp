#include "account_book.hpp"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUuid>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tavro {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kIterations = 100000;
constexpr int kHashBytes = 32;

QByteArray token_hash(const QString& token) {
  return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

bool same_bytes(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

std::string b64(const QByteArray& bytes) {
  return bytes.toBase64().toStdString();
}

QByteArray from_b64(const Json& value) {
  return QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()));
}

Json optional_int(const std::optional<qint64>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::optional<qint64> read_optional_int(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  return it->get<qint64>();
}

}  // namespace

AccountBook::AccountBook(QString file_path, Clock clock, qint64 session_lifetime, Hasher hasher)
    : file_path_(std::move(file_path)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); })),
      session_lifetime_(session_lifetime),
      hasher_(hasher ? std::move(hasher) : Hasher(&AccountBook::pbkdf2)),
      unknown_salt_(QByteArray::fromHex(random_hex(16).toLatin1())) {}

QString AccountBook::random_hex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
  return QString::fromLatin1(raw.toHex());
}

QByteArray AccountBook::pbkdf2(const QString& password, const QByteArray& salt, int iterations) {
  const QByteArray secret = password.toUtf8();
  QByteArray out(kHashBytes, Qt::Uninitialized);
  const int ok = PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                   reinterpret_cast<const unsigned char*>(salt.constData()),
                                   int(salt.size()), iterations, EVP_sha256(), kHashBytes,
                                   reinterpret_cast<unsigned char*>(out.data()));
  return ok == 1 ? out : QByteArray();
}

bool AccountBook::load(QString* error) {
  accounts_.clear();
  sessions_.clear();
  QFile file(file_path_);
  if (!file.exists()) {
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(file_path_, file.errorString());
    return false;
  }
  const Json root = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    *error = QStringLiteral("%1 is not a JSON object").arg(file_path_);
    return false;
  }
  try {
    for (const Json& entry : root.value("accounts", Json::array())) {
      StoredAccount stored;
      Account& a = stored.account;
      a.id = entry.at("id").get<qint64>();
      a.email = QString::fromStdString(entry.at("email").get<std::string>());
      a.uuid = QString::fromStdString(entry.at("uuid").get<std::string>());
      a.subscription_token = QString::fromStdString(entry.at("subscription_token").get<std::string>());
      a.created_at = entry.at("created_at").get<qint64>();
      a.plan_id = read_optional_int(entry, "plan_id");
      a.expired_at = read_optional_int(entry, "expired_at");
      a.upload = entry.value("u", qint64(0));
      a.download = entry.value("d", qint64(0));
      a.transfer_enable = entry.value("transfer_enable", qint64(0));
      a.reset_day = entry.value("reset_day", qint64(0));
      a.last_login_at = read_optional_int(entry, "last_login_at");
      const Json& password = entry.at("password");
      stored.salt = from_b64(password.at("salt"));
      stored.hash = from_b64(password.at("hash"));
      stored.iterations = password.at("iterations").get<int>();
      accounts_.push_back(std::move(stored));
    }
    for (const Json& entry : root.value("sessions", Json::array())) {
      // A session from before sessions expired has no end: it is dropped.
      sessions_.push_back(Session{from_b64(entry.at("token_sha256")), entry.at("account_id").get<qint64>(),
                                  entry.value("expires_at", qint64(0))});
    }
    drop_expired_sessions();
  } catch (const Json::exception& e) {
    *error = QStringLiteral("%1: %2").arg(file_path_, QString::fromUtf8(e.what()));
    return false;
  }
  return true;
}

bool AccountBook::save() {
  Json accounts = Json::array();
  for (const StoredAccount& stored : accounts_) {
    const Account& a = stored.account;
    accounts.push_back(Json{
        {"id", a.id},
        {"email", a.email.toStdString()},
        {"uuid", a.uuid.toStdString()},
        {"subscription_token", a.subscription_token.toStdString()},
        {"created_at", a.created_at},
        {"plan_id", optional_int(a.plan_id)},
        {"expired_at", optional_int(a.expired_at)},
        {"u", a.upload},
        {"d", a.download},
        {"transfer_enable", a.transfer_enable},
        {"reset_day", a.reset_day},
        {"last_login_at", optional_int(a.last_login_at)},
        {"password",
         Json{{"algorithm", "pbkdf2-hmac-sha256"},
              {"iterations", stored.iterations},
              {"salt", b64(stored.salt)},
              {"hash", b64(stored.hash)}}},
    });
  }
  Json sessions = Json::array();
  for (const Session& s : sessions_) {
    sessions.push_back(
        Json{{"token_sha256", b64(s.token_hash)}, {"account_id", s.account_id}, {"expires_at", s.expires_at}});
  }
  const Json root{{"version", 1}, {"accounts", accounts}, {"sessions", sessions}};

  QDir().mkpath(QFileInfo(file_path_).absolutePath());
  QSaveFile file(file_path_);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(QByteArray::fromStdString(root.dump(2)));
  return file.commit();
}

const AccountBook::Account* AccountBook::find(const QString& email) const {
  for (const StoredAccount& stored : accounts_) {
    if (stored.account.email.compare(email, Qt::CaseInsensitive) == 0) {
      return &stored.account;
    }
  }
  return nullptr;
}

std::optional<QString> AccountBook::create(const QString& email, const QString& password,
                                           const Account& terms) {
  if (find(email) != nullptr) {
    return QStringLiteral("邮箱已在系统中存在");
  }
  StoredAccount stored;
  stored.account = terms;
  stored.account.id = accounts_.empty() ? 1 : accounts_.back().account.id + 1;
  stored.account.email = email;
  stored.account.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  stored.account.subscription_token = random_hex(16);
  stored.account.created_at = clock_();
  stored.salt = QByteArray::fromHex(random_hex(16).toLatin1());
  stored.iterations = kIterations;
  stored.hash = hasher_(password, stored.salt, stored.iterations);
  accounts_.push_back(std::move(stored));
  if (!save()) {
    accounts_.pop_back();
    return QStringLiteral("cannot write %1").arg(file_path_);
  }
  return std::nullopt;
}

const AccountBook::Account* AccountBook::verify(const QString& email, const QString& password) {
  const Check c = check(email);
  return finish_check(c, hasher_(password, c.salt, c.iterations));
}

AccountBook::Check AccountBook::check(const QString& email) const {
  for (const StoredAccount& stored : accounts_) {
    if (stored.account.email.compare(email, Qt::CaseInsensitive) == 0) {
      return Check{stored.account.id, stored.salt, stored.iterations, stored.hash};
    }
  }
  return Check{0, unknown_salt_, kIterations, QByteArray()};
}

const AccountBook::Account* AccountBook::finish_check(const Check& check, const QByteArray& hash) {
  for (StoredAccount& stored : accounts_) {
    if (check.account_id != 0 && stored.account.id == check.account_id) {
      if (!same_bytes(hash, check.expected)) {
        return nullptr;
      }
      stored.account.last_login_at = clock_();
      return &stored.account;
    }
  }
  return nullptr;
}

void AccountBook::drop_expired_sessions() {
  const qint64 now = clock_();
  std::erase_if(sessions_, [now](const Session& s) { return s.expires_at <= now; });
}

QString AccountBook::issue_token(qint64 account_id) {
  drop_expired_sessions();
  const QString token = random_hex(24);
  sessions_.push_back(Session{token_hash(token), account_id, clock_() + session_lifetime_});
  save();
  return token;
}

bool AccountBook::end_session(const QString& token) {
  const QByteArray hash = token_hash(token);
  const auto ended = std::erase_if(sessions_, [&](const Session& s) { return same_bytes(s.token_hash, hash); });
  drop_expired_sessions();
  save();
  return ended > 0;
}

const AccountBook::Account* AccountBook::account_for_token(const QString& token) const {
  const QByteArray hash = token_hash(token);
  const qint64 now = clock_();
  for (const Session& session : sessions_) {
    if (session.expires_at > now && same_bytes(session.token_hash, hash)) {
      for (const StoredAccount& stored : accounts_) {
        if (stored.account.id == session.account_id) {
          return &stored.account;
        }
      }
    }
  }
  return nullptr;
}

const AccountBook::Account* AccountBook::account_for_subscription(const QString& subscription_token) const {
  for (const StoredAccount& stored : accounts_) {
    if (!subscription_token.isEmpty() && stored.account.subscription_token == subscription_token) {
      return &stored.account;
    }
  }
  return nullptr;
}

}  // namespace tavro

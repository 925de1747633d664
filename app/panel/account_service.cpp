#include "panel/account_service.hpp"

#include "base/preferences_store.hpp"
#include "panel/panel_connection.hpp"
#include "panel/panel_log.hpp"
#include "base/preference_keys.hpp"

#include <QPointer>
#include <QTimer>

namespace tavro {

namespace {


// The order, order page first, in which the follow-up fills the page addresses.
const char* const kPagePaths[5] = {"/#/order", "/#/ticket", "/#/profile", "/#/invite", "/#/traffic"};

QString describe(const std::optional<UserRecord>& user) {
  if (!user) {
    return QStringLiteral("null");
  }
  const auto number = [](const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("null");
  };
  // The e-mail address names the user: the log only says whether there is one.
  return QStringLiteral("UserRecord(email: %1, plan_id: %2, expired_at: %3, transfer_enable: %4)")
      .arg(user->email ? QStringLiteral("<set>") : QStringLiteral("null"), number(user->plan_id),
           number(user->expired_at), number(user->transfer_enable));
}

}  // namespace

AccountService::AccountService(PreferencesStore& preferences, PanelConnection& connection,
                               QObject* parent)
    : QObject(parent), preferences_(preferences), connection_(connection), client_(connection) {}

AccountService::~AccountService() = default;

QCoro::Task<std::unique_ptr<AccountService>> AccountService::create(PreferencesStore& preferences,
                                                                    PanelConnection& connection) {
  auto service = std::make_unique<AccountService>(preferences, connection);
  co_await service->initialise();
  co_return service;
}

std::optional<QString> AccountService::current_token() {
  if (!token_) {
    const std::optional<QString> stored = preferences_.get_text(preference_keys::token());
    if (stored && !stored->isEmpty()) {
      assign_token(*stored);
    }
  }
  return token_;
}

QCoro::Task<> AccountService::initialise() {
  // Each continuation checks that the service still exists.
  const QPointer<AccountService> self(this);
  if (const std::optional<QString> token = current_token()) {
    auto subscription = co_await client_.fetch_subscription(*token);
    if (!self) {
      co_return;
    }
    subscription_ = std::move(subscription);
    emit subscription_changed();
  }
  QTimer::singleShot(0, this, [this] { follow_up(); });
}

QCoro::Task<> AccountService::follow_up() {
  const QPointer<AccountService> self(this);
  const std::optional<UserRecord> user = co_await current_user();
  if (!self) {
    co_return;
  }
  qCInfo(lc_panel).noquote() << QStringLiteral("userInfo: ") + describe(user);
  assign_user(user);
  for (int i = 0; i < 5; ++i) {
    const std::optional<QString> base = co_await connection_.discovery().find_panel_base_url();
    if (!self) {
      co_return;
    }
    assign_page_url(i, base ? std::optional<QString>(*base + QLatin1String(kPagePaths[i])) : std::nullopt);
  }
}

QCoro::Task<std::optional<UserRecord>> AccountService::current_user() {
  // Copies: QCoro moves from a non-const lvalue given to co_return.
  if (user_) {
    co_return std::optional<UserRecord>(user_);
  }
  const std::optional<QString> token = current_token();
  if (!token) {
    co_return std::nullopt;
  }
  const QPointer<AccountService> self(this);
  auto user = co_await client_.fetch_user_info(*token);
  if (!self) {
    co_return user;
  }
  assign_user(std::move(user));
  co_return std::optional<UserRecord>(user_);
}

QCoro::Task<bool> AccountService::is_signed_in() {
  if (signed_in_) {
    co_return bool(*signed_in_);
  }
  // The preference is not read here: initialise has loaded it already.
  const QPointer<AccountService> self(this);
  bool answer = false;
  if (token_) {
    answer = (co_await current_user()).has_value();
    if (!self) {
      co_return answer;
    }
  }
  // Another call may have settled it while this one waited.
  if (!signed_in_) {
    signed_in_ = answer;
  }
  co_return bool(*signed_in_);
}

QCoro::Task<SignInResult> AccountService::sign_in(QString email, QString password) {
  const QPointer<AccountService> self(this);
  const LoginAnswer answer = co_await client_.login(email, password);
  if (!answer.token || !self) {
    co_return SignInResult{false, answer.unreachable};
  }
  store_token(*answer.token);
  co_return SignInResult{true, false};
}

void AccountService::store_token(const QString& token) {
  assign_token(token);
  // Started, not waited for.
  preferences_.set(preference_keys::token(), token);
}

QCoro::Task<std::optional<QString>> AccountService::register_account(QString email, QString password,
                                                                     QString invite_code) {
  co_return co_await client_.register_account(email, password, invite_code);
}

void AccountService::clear_token() {
  assign_token(std::nullopt);
  preferences_.set(preference_keys::token(), QString());
}

void AccountService::clear_user() {
  assign_user(std::nullopt);
}

void AccountService::assign_token(std::optional<QString> token) {
  token_ = std::move(token);
  emit token_changed();
}

void AccountService::assign_user(std::optional<UserRecord> user) {
  user_ = std::move(user);
  emit user_changed();
}

void AccountService::assign_page_url(int index, std::optional<QString> url) {
  page_urls_[index] = std::move(url);
  switch (index) {
    case 0: emit order_page_url_changed(); break;
    case 1: emit ticket_page_url_changed(); break;
    case 2: emit profile_page_url_changed(); break;
    case 3: emit invite_page_url_changed(); break;
    default: emit traffic_page_url_changed(); break;
  }
}

}  // namespace tavro

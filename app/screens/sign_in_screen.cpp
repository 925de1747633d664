#include "screens/sign_in_screen.hpp"

#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "panel/account_service.hpp"
#include "screens/panel_address.hpp"
#include "screens/sign_in_form.hpp"
#include "screens/sign_in_validation.hpp"

#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tavro {

namespace {

QCoro::Task<> next_turn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// Out of line: GCC 12 mis-compiles QStringLiteral inside coroutine bodies.
QString sign_in_failed_text() { return lookup(QStringLiteral("登录失败, 请检查邮箱/密码")); }
QString unreachable_text() { return lookup(QStringLiteral("无法连接服务器，请检查网络后重试")); }
QString no_panel_text() { return lookup(QStringLiteral("无法获取官网地址，请稍后重试")); }
QString error_title() { return QStringLiteral("Error"); }
QString invite_code_key() { return QStringLiteral("inviteCode"); }

QString describe(const QMap<QString, QString>& extra) {
  QStringList parts;
  for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
    parts.append(it.key() + QStringLiteral(": ") + it.value());
  }
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

SignInScreen::SignInScreen(AccountService& account, Environment environment, QWidget* parent)
    : QWidget(parent), account_(&account), environment_(std::move(environment)) {
  setObjectName(QStringLiteral("sign_in_screen"));
  // Paints its own backdrop so it looks the same in any host.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  form_ = new SignInForm(
      SignInForm::Callbacks{
          [this](QString email, QString password) { return sign_in(email, password); },
          [this](QString email, QString password, QMap<QString, QString> extra) {
            return sign_up(email, password, extra);
          },
          [this](QString email) { return recover(email); },
          [this] { return complete(); },
      },
      this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
}

void SignInScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) {
    started_ = true;
    if (environment_.started) {
      environment_.started(this);
    }
  }
}

QCoro::Task<std::optional<QString>> SignInScreen::sign_in(QString email, QString password) {
  qCDebug(lc_screens).noquote() << "Name: " + email;
  QPointer<SignInScreen> self(this);
  co_await next_turn();
  if (!self || !account_) {
    co_return std::nullopt;
  }
  const SignInResult result = co_await account_->sign_in(email, password);
  if (result.signed_in) {
    co_return std::nullopt;
  }
  co_return result.unreachable ? unreachable_text() : sign_in_failed_text();
}

QCoro::Task<std::optional<QString>> SignInScreen::sign_up(QString email, QString password,
                                                          QMap<QString, QString> extra) {
  qCDebug(lc_screens).noquote() << "Signup Name: " + email + ", additional: " + describe(extra);
  const QString invite_code = extra.value(invite_code_key());
  qCDebug(lc_screens).noquote() << "email: " + email + ", inviteCode: " + invite_code;
  if (auto too_short = registration_password_error(password)) {
    co_return lookup(*too_short);
  }
  QPointer<SignInScreen> self(this);
  if (!account_) {
    co_return std::nullopt;
  }
  const auto refused = co_await account_->register_account(email, password, invite_code);
  if (refused) {
    co_return refused;
  }
  if (!self) {
    co_return std::nullopt;
  }
  co_return co_await sign_in(email, password);
}

QCoro::Task<std::optional<QString>> SignInScreen::recover(QString email) {
  qCDebug(lc_screens).noquote() << "Name: " + email;
  QPointer<SignInScreen> self(this);
  co_await next_turn();
  if (!self) {
    co_return std::nullopt;
  }
  // A copy: the coroutine must not run from a function object that can go away.
  const auto find_base_url = environment_.find_base_url;
  const std::optional<QString> base = co_await find_base_url();
  if (!self) {
    co_return std::nullopt;
  }
  // Without a panel there is nowhere to send the user; saying an e-mail went
  // out would be untrue. Only a web address is handed to the browser.
  const auto page = base ? web_address(*base) : std::nullopt;
  if (!page) {
    qCWarning(lc_screens) << "recovery: no panel address";
    co_return no_panel_text();
  }
  environment_.open_browser(*page);
  co_return std::nullopt;
}

QCoro::Task<void> SignInScreen::complete() {
  // Copies: the steps run to their end even when the screen goes meanwhile,
  // so the services they prepare stay registered.
  QPointer<SignInScreen> self(this);
  const Environment environment = environment_;
  const QPointer<AccountService> account = account_;
  environment.prepare_window();
  if (account) {
    co_await account->initialise();
  }
  const auto core_error = co_await environment.prepare_core();
  if (core_error) {
    if (self) {
      // The form stays usable, so the user can try again.
      self->form_->show_notice(error_title(), *core_error, SignInForm::notice_duration);
    }
    co_return;
  }
  co_await environment.initialise_plans();
  if (!self) {
    qCInfo(lc_screens) << "not mounted";
    co_return;
  }
  environment.show_signed_in();
}

}  // namespace tavro

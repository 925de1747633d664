#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tavro {

class AccountService;
class SignInForm;

// The screen shown while nobody is signed in: the sign-in form wired to the
// account service, and the completion step that prepares the signed-in
// services and hands over to the tab shell.
class SignInScreen : public QWidget {
  Q_OBJECT

 public:
  // What the screen needs from the rest of the application, in the order the
  // completion step uses it.
  struct Environment {
    // Discovery's panel base URL, asked anew for each recovery.
    std::function<QCoro::Task<std::optional<QString>>()> find_base_url;
    // Opens an address in the system's browser.
    std::function<void(const QUrl&)> open_browser;
    // Window events, tray events and the update check, once the screen is up.
    std::function<void(QWidget* screen)> started;
    // Window to 800 x 500, centred.
    std::function<void()> prepare_window;
    // Registers a core service or awaits the registered one; the error text
    // when the core cannot start.
    std::function<QCoro::Task<std::optional<QString>>()> prepare_core;
    std::function<QCoro::Task<>()> initialise_plans;
    // Replaces this screen by the tab shell.
    std::function<void()> show_signed_in;
  };

  SignInScreen(AccountService& account, Environment environment, QWidget* parent = nullptr);
  SignInScreen(const SignInScreen&) = delete;
  SignInScreen& operator=(const SignInScreen&) = delete;

  SignInForm* form() const { return form_; }

  // The callbacks of the form.
  QCoro::Task<std::optional<QString>> sign_in(QString email, QString password);
  QCoro::Task<std::optional<QString>> sign_up(QString email, QString password,
                                              QMap<QString, QString> extra);
  QCoro::Task<std::optional<QString>> recover(QString email);
  QCoro::Task<void> complete();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<AccountService> account_;
  Environment environment_;
  SignInForm* form_;
  bool started_ = false;
};

}  // namespace tavro

#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tavro {

class CardFrame;

// The sign-in form: sign-in, the two registration steps and recovery, with the
// form's own field checks and notices. What the actions do is the callbacks'.
class SignInForm : public QWidget {
  Q_OBJECT

 public:
  enum class View { sign_in, sign_up, invite, recovery };

  // Each answers none on success or the error text for an "Error" notice.
  struct Callbacks {
    std::function<QCoro::Task<std::optional<QString>>(QString email, QString password)> sign_in;
    std::function<QCoro::Task<std::optional<QString>>(QString email, QString password,
                                                      QMap<QString, QString> extra)>
        sign_up;
    std::function<QCoro::Task<std::optional<QString>>(QString email)> recover;
    // After a successful sign-in or registration; the form may be gone when it ends.
    std::function<QCoro::Task<void>()> complete;
  };

  struct Notice {
    QString title;
    QString text;
    std::chrono::milliseconds duration{0};
  };

  static constexpr std::chrono::milliseconds notice_duration{3000};
  static constexpr std::chrono::milliseconds registration_notice_duration{4000};

  explicit SignInForm(Callbacks callbacks, QWidget* parent = nullptr);
  SignInForm(const SignInForm&) = delete;
  SignInForm& operator=(const SignInForm&) = delete;

  View view() const { return view_; }
  void show_view(View view);
  // Presses the current view's main action.
  void submit();
  bool is_busy() const { return busy_; }

  // The notice on screen, if any.
  std::optional<Notice> notice() const;
  void show_notice(const QString& title, const QString& text, std::chrono::milliseconds duration);

 signals:
  void view_changed(View view);
  void busy_changed(bool busy);

 private:
  QCoro::Task<> run_sign_in();
  QCoro::Task<> run_sign_up();
  QCoro::Task<> run_recovery();
  QCoro::Task<> run_completion();
  bool check_fields();
  void set_busy(bool busy);
  void clear_errors();
  void hide_notice();

  Callbacks callbacks_;
  View view_ = View::sign_in;
  bool busy_ = false;

  QLabel* heading_;
  QLabel* description_;
  QLineEdit* email_;
  QLabel* email_error_;
  QLineEdit* password_;
  QLabel* password_error_;
  QLineEdit* confirmation_;
  QLabel* confirmation_error_;
  QLineEdit* invite_code_;
  QPushButton* primary_;
  QPushButton* forgot_;
  QPushButton* switch_;
  QPushButton* back_;

  CardFrame* notice_frame_;
  QLabel* notice_title_;
  QLabel* notice_text_;
  QTimer* notice_timer_;
  std::chrono::milliseconds notice_shown_for_{0};
};

}  // namespace tavro

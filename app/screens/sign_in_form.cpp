#include "screens/sign_in_form.hpp"

#include "base/text_lookup.hpp"
#include "screens/sign_in_validation.hpp"
#include "widgets/card_frame.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/screen_style.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tavro {

namespace {

QLineEdit* make_field(QWidget* parent, const QString& placeholder, const char* name) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QLatin1String(name));
  field->setPlaceholderText(placeholder);
  field->setStyleSheet(screen_style::field_style());
  return field;
}

QLabel* make_error_label(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setStyleSheet(QStringLiteral("color: #E53935; font-size: 12px;"));
  label->hide();
  return label;
}

// Out of line: GCC 12 mis-compiles QStringLiteral inside coroutine bodies.
QString invite_code_key() { return QStringLiteral("inviteCode"); }
QString error_title() { return QStringLiteral("Error"); }
QString success_title() { return QStringLiteral("Success"); }
QString activation_text() { return QStringLiteral("An activation link has been sent"); }
QString email_sent_text() { return QStringLiteral("An email has been sent"); }

void show_error(QLabel* label, const std::optional<QString>& error) {
  label->setText(error ? lookup(*error) : QString());
  label->setVisible(error.has_value());
}

}  // namespace

SignInForm::SignInForm(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), callbacks_(std::move(callbacks)) {
  setObjectName(QStringLiteral("sign_in_form"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  outer->addStretch(1);

  auto* card = new CardFrame(this);
  card->setMaximumWidth(380);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(28, 28, 28, 24);
  column->setSpacing(10);

  auto* title = new QLabel(QStringLiteral("Tavro Pro"), card);
  title->setObjectName(QStringLiteral("title"));
  title->setAlignment(Qt::AlignCenter);
  screen_style::set_font(title, 28, 700);
  title->setStyleSheet(QStringLiteral("color: #2196F3;"));
  column->addWidget(title);
  column->addSpacing(6);

  heading_ = new QLabel(lookup(QStringLiteral("重置密码")), card);
  heading_->setObjectName(QStringLiteral("heading"));
  heading_->setAlignment(Qt::AlignCenter);
  screen_style::set_font(heading_, 18, 600);
  column->addWidget(heading_);

  description_ = new QLabel(card);
  description_->setObjectName(QStringLiteral("description"));
  description_->setAlignment(Qt::AlignCenter);
  description_->setWordWrap(true);
  description_->setStyleSheet(QStringLiteral("font-size: 13px;"));
  column->addWidget(description_);

  email_ = make_field(card, lookup(QStringLiteral("邮箱")), "email");
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  email_error_ = make_error_label(card, "email_error");
  password_ = make_field(card, lookup(QStringLiteral("密码")), "password");
  password_->setEchoMode(QLineEdit::Password);
  password_error_ = make_error_label(card, "password_error");
  confirmation_ = make_field(card, lookup(QStringLiteral("确认密码")), "confirmation");
  confirmation_->setEchoMode(QLineEdit::Password);
  confirmation_error_ = make_error_label(card, "confirmation_error");
  invite_code_ = make_field(card, lookup(QStringLiteral("邀请码(选填)")), "invite_code");
  invite_code_->addAction(material_icon(0xE13E, screen_style::primary, 20),
                          QLineEdit::LeadingPosition);
  for (QWidget* widget : {static_cast<QWidget*>(email_), static_cast<QWidget*>(email_error_),
                          static_cast<QWidget*>(password_), static_cast<QWidget*>(password_error_),
                          static_cast<QWidget*>(confirmation_),
                          static_cast<QWidget*>(confirmation_error_),
                          static_cast<QWidget*>(invite_code_)}) {
    column->addWidget(widget);
  }

  forgot_ = new QPushButton(lookup(QStringLiteral("忘记密码(可跳转到最新官网地址)")), card);
  forgot_->setObjectName(QStringLiteral("forgot"));
  screen_style::make_text_button(forgot_);
  column->addWidget(forgot_, 0, Qt::AlignRight);

  column->addSpacing(4);
  primary_ = new QPushButton(card);
  primary_->setObjectName(QStringLiteral("primary"));
  screen_style::make_primary(primary_);
  column->addWidget(primary_);

  switch_ = new QPushButton(card);
  switch_->setObjectName(QStringLiteral("switch"));
  screen_style::make_outlined(switch_);
  column->addWidget(switch_);

  back_ = new QPushButton(lookup(QStringLiteral("返回")), card);
  back_->setObjectName(QStringLiteral("back"));
  screen_style::make_text_button(back_);
  column->addWidget(back_, 0, Qt::AlignCenter);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(card, 10);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);

  // The notice floats over the top of the form.
  notice_frame_ = new CardFrame(this);
  notice_frame_->setObjectName(QStringLiteral("notice"));
  auto* notice_layout = new QVBoxLayout(notice_frame_);
  notice_layout->setContentsMargins(16, 10, 16, 10);
  notice_layout->setSpacing(2);
  notice_title_ = new QLabel(notice_frame_);
  screen_style::set_font(notice_title_, 14, 700);
  notice_text_ = new QLabel(notice_frame_);
  notice_text_->setWordWrap(true);
  notice_layout->addWidget(notice_title_);
  notice_layout->addWidget(notice_text_);
  notice_frame_->hide();
  notice_timer_ = new QTimer(this);
  notice_timer_->setSingleShot(true);
  connect(notice_timer_, &QTimer::timeout, this, &SignInForm::hide_notice);

  connect(primary_, &QPushButton::clicked, this, &SignInForm::submit);
  for (QLineEdit* field : {email_, password_, confirmation_, invite_code_}) {
    connect(field, &QLineEdit::returnPressed, this, &SignInForm::submit);
  }
  connect(forgot_, &QPushButton::clicked, this, [this] { show_view(View::recovery); });
  connect(switch_, &QPushButton::clicked, this, [this] {
    show_view(view_ == View::sign_in ? View::sign_up : View::sign_in);
  });
  connect(back_, &QPushButton::clicked, this, [this] {
    show_view(view_ == View::invite ? View::sign_up : View::sign_in);
  });

  show_view(View::sign_in);
}

void SignInForm::show_view(View view) {
  view_ = view;
  clear_errors();
  const bool sign_in = view == View::sign_in;
  const bool sign_up = view == View::sign_up;
  const bool invite = view == View::invite;
  const bool recovery = view == View::recovery;

  heading_->setVisible(recovery);
  description_->setVisible(invite || recovery);
  description_->setText(invite     ? lookup(QStringLiteral("请填写邀请码, 没有可留空"))
                        : recovery ? lookup(QStringLiteral("输入邮箱后点击跳转到官网重置密码"))
                                   : QString());
  email_->setVisible(!invite);
  password_->setVisible(sign_in || sign_up);
  confirmation_->setVisible(sign_up);
  invite_code_->setVisible(invite);
  forgot_->setVisible(sign_in);
  switch_->setVisible(sign_in || sign_up);
  switch_->setText(sign_in ? lookup(QStringLiteral("注册")) : lookup(QStringLiteral("登录")));
  back_->setVisible(invite || recovery);
  primary_->setText(sign_in    ? lookup(QStringLiteral("登录"))
                    : sign_up  ? lookup(QStringLiteral("注册"))
                    : invite   ? lookup(QStringLiteral("提交"))
                               : lookup(QStringLiteral("去官网重置密码")));
  QLineEdit* focus = invite ? invite_code_ : email_;
  if (focus->isVisible()) {
    focus->setFocus();
  }
  emit view_changed(view_);
}

void SignInForm::clear_errors() {
  for (QLabel* label : {email_error_, password_error_, confirmation_error_}) {
    show_error(label, std::nullopt);
  }
}

bool SignInForm::check_fields() {
  clear_errors();
  bool ok = true;
  const auto check = [&ok](QLabel* label, const std::optional<QString>& error) {
    show_error(label, error);
    ok = ok && !error;
  };
  check(email_error_, email_error(email_->text()));
  if (view_ == View::sign_in || view_ == View::sign_up) {
    check(password_error_, password_error(password_->text()));
  }
  if (view_ == View::sign_up) {
    check(confirmation_error_, confirmation_error(password_->text(), confirmation_->text()));
  }
  return ok;
}

void SignInForm::submit() {
  if (busy_) {
    return;
  }
  switch (view_) {
    case View::sign_in:
      if (check_fields()) {
        run_sign_in();
      }
      break;
    case View::sign_up:
      if (check_fields()) {
        show_view(View::invite);
      }
      break;
    case View::invite:
      run_sign_up();
      break;
    case View::recovery:
      if (check_fields()) {
        run_recovery();
      }
      break;
  }
}

void SignInForm::set_busy(bool busy) {
  busy_ = busy;
  for (QWidget* widget : {static_cast<QWidget*>(primary_), static_cast<QWidget*>(switch_),
                          static_cast<QWidget*>(back_), static_cast<QWidget*>(forgot_)}) {
    widget->setEnabled(!busy);
  }
  emit busy_changed(busy);
}

QCoro::Task<> SignInForm::run_sign_in() {
  QPointer<SignInForm> self(this);
  set_busy(true);
  const auto error = co_await callbacks_.sign_in(email_->text(), password_->text());
  if (!self) {
    co_return;
  }
  if (error) {
    set_busy(false);
    show_notice(error_title(), *error, notice_duration);
    co_return;
  }
  co_await run_completion();
}

QCoro::Task<> SignInForm::run_sign_up() {
  QPointer<SignInForm> self(this);
  set_busy(true);
  QMap<QString, QString> extra;
  extra.insert(invite_code_key(), invite_code_->text());
  const auto error = co_await callbacks_.sign_up(email_->text(), password_->text(), extra);
  if (!self) {
    co_return;
  }
  if (error) {
    set_busy(false);
    show_notice(error_title(), *error, notice_duration);
    co_return;
  }
  show_notice(success_title(), activation_text(),
              registration_notice_duration);
  co_await run_completion();
}

QCoro::Task<> SignInForm::run_recovery() {
  QPointer<SignInForm> self(this);
  set_busy(true);
  const auto error = co_await callbacks_.recover(email_->text());
  if (!self) {
    co_return;
  }
  set_busy(false);
  if (error) {
    show_notice(error_title(), *error, notice_duration);
    co_return;
  }
  show_notice(success_title(), email_sent_text(), notice_duration);
  show_view(View::sign_in);
}

QCoro::Task<> SignInForm::run_completion() {
  QPointer<SignInForm> self(this);
  co_await callbacks_.complete();
  // Still here: the completion could not lead on, so the form stays usable.
  if (self) {
    self->set_busy(false);
  }
}

std::optional<SignInForm::Notice> SignInForm::notice() const {
  if (notice_frame_->isHidden()) {
    return std::nullopt;
  }
  return Notice{notice_title_->text(), notice_text_->text(), notice_shown_for_};
}

void SignInForm::show_notice(const QString& title, const QString& text,
                             std::chrono::milliseconds duration) {
  const bool is_error = title == u"Error";
  notice_frame_->set_tint(is_error ? QColor(0xFD, 0xEC, 0xEA) : QColor(0xE8, 0xF5, 0xE9));
  const QString colour = is_error ? QStringLiteral("#C62828") : QStringLiteral("#2E7D32");
  notice_title_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  notice_text_->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(colour));
  // The one way to a notice, so no caller can show a raw key.
  notice_title_->setText(lookup(title));
  notice_text_->setText(lookup(text));
  notice_shown_for_ = duration;
  const int width = std::min(340, this->width() - 32);
  notice_frame_->setFixedWidth(std::max(200, width));
  notice_frame_->adjustSize();
  notice_frame_->move((this->width() - notice_frame_->width()) / 2, 16);
  notice_frame_->show();
  notice_frame_->raise();
  notice_timer_->start(duration);
}

void SignInForm::hide_notice() {
  notice_timer_->stop();
  notice_frame_->hide();
}

}  // namespace tavro

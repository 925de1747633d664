#include "screens/sign_in_form.hpp"

#include "screen_test_support.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tavro {
namespace {

using testing_support::wait_until;
using View = SignInForm::View;

// Records every callback; answers what the test sets.
struct Recorder {
  std::vector<QString> calls;
  std::optional<QString> sign_in_answer;
  std::optional<QString> sign_up_answer;
  std::optional<QString> recover_answer;
  QMap<QString, QString> extra;
  int completions = 0;

  SignInForm::Callbacks callbacks() {
    return {
        [this](QString email, QString password) -> QCoro::Task<std::optional<QString>> {
          calls.push_back(QStringLiteral("sign_in ") + email + QLatin1Char(' ') + password);
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          co_return std::optional<QString>(sign_in_answer);
        },
        [this](QString email, QString password,
               QMap<QString, QString> fields) -> QCoro::Task<std::optional<QString>> {
          calls.push_back(QStringLiteral("sign_up ") + email + QLatin1Char(' ') + password);
          extra = fields;
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          co_return std::optional<QString>(sign_up_answer);
        },
        [this](QString email) -> QCoro::Task<std::optional<QString>> {
          calls.push_back(QStringLiteral("recover ") + email);
          co_await QCoro::sleepFor(std::chrono::milliseconds(0));
          co_return std::optional<QString>(recover_answer);
        },
        [this]() -> QCoro::Task<void> {
          calls.push_back(QStringLiteral("complete"));
          ++completions;
          co_return;
        },
    };
  }
};

class SignInFormTest : public testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<SignInForm>(recorder_.callbacks());
    form_->resize(400, 600);
    form_->show();
  }
  void type(const char* name, const QString& text) {
    auto* field = form_->findChild<QLineEdit*>(QLatin1String(name));
    ASSERT_NE(field, nullptr) << name;
    field->setText(text);
  }
  QString error_of(const char* name) const {
    auto* label = form_->findChild<QLabel*>(QLatin1String(name));
    return label && label->isVisibleTo(form_.get()) ? label->text() : QString();
  }
  void press(const char* name) {
    auto* button = form_->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisibleTo(form_.get())) << name;
    button->click();
  }
  bool settle() {
    return wait_until([this] { return !form_->is_busy(); });
  }

  Recorder recorder_;
  std::unique_ptr<SignInForm> form_;
};

TEST_F(SignInFormTest, FieldChecksStopBeforeAnyCallback) {
  struct Case {
    const char* name;
    View view;
    const char* email;
    const char* password;
    const char* confirmation;
    const char* email_error;
    const char* password_error;
    const char* confirmation_error;
  };
  const Case cases[] = {
      {"empty e-mail", View::sign_in, "", "secret", "", "Invalid email!", "", ""},
      {"no domain dot", View::sign_in, "a@b", "secret", "", "Invalid email!", "", ""},
      {"short password", View::sign_in, "a@b.co", "ab", "", "", "Password is too short!", ""},
      {"both wrong", View::sign_in, "x", "", "", "Invalid email!", "Password is too short!", ""},
      {"mismatch", View::sign_up, "a@b.co", "secret12", "secret13", "", "",
       "Password do not match!"},
      {"recovery e-mail", View::recovery, "not-mail", "", "", "Invalid email!", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    form_->show_view(c.view);
    type("email", QString::fromUtf8(c.email));
    type("password", QString::fromUtf8(c.password));
    type("confirmation", QString::fromUtf8(c.confirmation));
    press("primary");
    EXPECT_EQ(error_of("email_error"), QString::fromUtf8(c.email_error));
    EXPECT_EQ(error_of("password_error"), QString::fromUtf8(c.password_error));
    EXPECT_EQ(error_of("confirmation_error"), QString::fromUtf8(c.confirmation_error));
    EXPECT_EQ(form_->view(), c.view);
    // The entered values survive the refusal.
    EXPECT_EQ(form_->findChild<QLineEdit*>(QStringLiteral("email"))->text(),
              QString::fromUtf8(c.email));
  }
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(SignInFormTest, RefusedSignInStaysWithAnErrorNotice) {
  recorder_.sign_in_answer = QString::fromUtf8("登录失败, 请检查邮箱/密码");
  type("email", QStringLiteral("user@example.com"));
  type("password", QStringLiteral("abc"));
  press("primary");
  ASSERT_TRUE(settle());
  ASSERT_EQ(recorder_.calls, std::vector<QString>{QStringLiteral("sign_in user@example.com abc")});
  const auto notice = form_->notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, QStringLiteral("Error"));
  EXPECT_EQ(notice->text, QString::fromUtf8("登录失败, 请检查邮箱/密码"));
  EXPECT_EQ(form_->view(), View::sign_in);
  EXPECT_EQ(recorder_.completions, 0);
}

TEST_F(SignInFormTest, SignInLeadsToCompletion) {
  type("email", QStringLiteral("user@example.com"));
  type("password", QStringLiteral("secret"));
  form_->findChild<QLineEdit*>(QStringLiteral("password"))->returnPressed();
  ASSERT_TRUE(wait_until([this] { return recorder_.completions == 1; }));
  EXPECT_EQ(recorder_.calls.back(), QStringLiteral("complete"));
  EXPECT_FALSE(form_->notice().has_value());
}

TEST_F(SignInFormTest, RegistrationTakesTwoStepsAndPassesTheInviteCode) {
  press("switch");
  ASSERT_EQ(form_->view(), View::sign_up);
  type("email", QStringLiteral("new@example.com"));
  type("password", QStringLiteral("longpassword"));
  type("confirmation", QStringLiteral("longpassword"));
  press("primary");
  ASSERT_EQ(form_->view(), View::invite);
  EXPECT_TRUE(recorder_.calls.empty());

  // An error keeps the step; the panel's text shows as it came.
  recorder_.sign_up_answer = QString::fromUtf8("邀请码无效");
  type("invite_code", QStringLiteral("BAD"));
  press("primary");
  ASSERT_TRUE(settle());
  EXPECT_EQ(form_->view(), View::invite);
  ASSERT_TRUE(form_->notice().has_value());
  EXPECT_EQ(form_->notice()->text, QString::fromUtf8("邀请码无效"));
  EXPECT_EQ(recorder_.extra.value(QStringLiteral("inviteCode")), QStringLiteral("BAD"));

  recorder_.sign_up_answer.reset();
  type("invite_code", QString());
  press("primary");
  ASSERT_TRUE(wait_until([this] { return recorder_.completions == 1; }));
  EXPECT_TRUE(recorder_.extra.contains(QStringLiteral("inviteCode")));
  EXPECT_EQ(recorder_.extra.value(QStringLiteral("inviteCode")), QString());
  const auto notice = form_->notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, QStringLiteral("Success"));
  EXPECT_EQ(notice->text, QStringLiteral("An activation link has been sent"));
  EXPECT_EQ(notice->duration, std::chrono::milliseconds(4000));

  press("back");
  EXPECT_EQ(form_->view(), View::sign_up);
  press("switch");
  EXPECT_EQ(form_->view(), View::sign_in);
}

TEST_F(SignInFormTest, RecoveryReportsItsOutcome) {
  press("forgot");
  ASSERT_EQ(form_->view(), View::recovery);
  type("email", QStringLiteral("user@example.com"));
  press("primary");
  ASSERT_TRUE(settle());
  EXPECT_EQ(recorder_.calls, std::vector<QString>{QStringLiteral("recover user@example.com")});
  ASSERT_TRUE(form_->notice().has_value());
  EXPECT_EQ(form_->notice()->text, QStringLiteral("An email has been sent"));
  EXPECT_EQ(form_->view(), View::sign_in);

  // No panel to send the user to: an error, and the view stays.
  recorder_.recover_answer = QStringLiteral("no panel");
  press("forgot");
  press("primary");
  ASSERT_TRUE(settle());
  EXPECT_EQ(form_->notice()->title, QStringLiteral("Error"));
  EXPECT_EQ(form_->view(), View::recovery);
  press("back");
  EXPECT_EQ(form_->view(), View::sign_in);
}

}  // namespace
}  // namespace tavro

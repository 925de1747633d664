#include "base/text_lookup.hpp"
#include "screens/sign_in_form.hpp"
#include "screens/sign_in_screen.hpp"

#include "account_world.hpp"
#include "screen_test_support.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavro {
namespace {

using testing_support::AccountWorld;
using testing_support::wait_until;

// The screen over the real account service; the steps outside the screens
// record their order.
struct SignInFixture {
  explicit SignInFixture(bool reachable = true) : world(reachable) {
    SignInScreen::Environment environment{
        [this]() -> QCoro::Task<std::optional<QString>> {
          if (base_override) {
            co_return std::optional<QString>(base_override);
          }
          co_return co_await world.connection->discovery().find_panel_base_url();
        },
        [this](const QUrl& address) { opened.append(address); },
        [this](QWidget*) { steps.push_back("started"); },
        [this] { steps.push_back("window"); },
        [this]() -> QCoro::Task<std::optional<QString>> {
          steps.push_back(world.account && world.account->subscription() ? "core after subscription"
                                                                          : "core");
          if (leave_during_core) {
            screen.reset();
          }
          co_return std::optional<QString>(core_error);
        },
        [this]() -> QCoro::Task<> {
          steps.push_back("plans");
          co_await world.plans->initialise();
        },
        [this] { steps.push_back("tab shell"); },
    };
    screen = std::make_unique<SignInScreen>(*world.account, std::move(environment));
    screen->resize(400, 600);
    screen->show();
  }

  void enter(const QString& email, const QString& password) {
    screen->findChild<QLineEdit*>(QStringLiteral("email"))->setText(email);
    screen->findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
    screen->findChild<QLineEdit*>(QStringLiteral("confirmation"))->setText(password);
  }
  bool settle() {
    return wait_until([this] { return !screen->form()->is_busy(); });
  }
  // As a user does it: a click into each visible field, then the keys.
  void type(const QString& email, const QString& password) {
    for (const auto& [name, text] : {std::pair{"email", email}, std::pair{"password", password},
                                     std::pair{"confirmation", password}}) {
      auto* field = screen->findChild<QLineEdit*>(QLatin1String(name));
      if (!field->isVisible()) continue;
      QTest::mouseClick(field, Qt::LeftButton);
      field->selectAll();
      QTest::keyClicks(field, text);
    }
  }
  void click(const char* button) {
    auto* widget = screen->findChild<QPushButton*>(QLatin1String(button));
    ASSERT_NE(widget, nullptr) << button;
    ASSERT_TRUE(widget->isVisible() && widget->isEnabled()) << button;
    QTest::mouseClick(widget, Qt::LeftButton);
  }

  AccountWorld world;
  std::vector<std::string> steps;
  QList<QUrl> opened;
  std::optional<QString> core_error;
  std::optional<QString> base_override;
  bool leave_during_core = false;
  std::unique_ptr<SignInScreen> screen;
};

TEST(SignInScreen, RefusedSignInKeepsTheFormAndStoresNothing) {
  SignInFixture f;
  f.enter(f.world.demo_email(), QStringLiteral("wrong-password"));
  f.screen->form()->submit();
  ASSERT_TRUE(f.settle());
  const auto notice = f.screen->form()->notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, QStringLiteral("Error"));
  EXPECT_EQ(notice->text, QString::fromUtf8("登录失败, 请检查邮箱/密码"));
  EXPECT_FALSE(f.world.account->current_token().has_value());
  EXPECT_EQ(f.steps, std::vector<std::string>{"started"});
}

// Only a panel that judged the e-mail and password may be said to have
// refused them; a panel out of reach is reported as such.
TEST(SignInScreen, FailedSignInSaysWhetherThePanelWasReached) {
  enum class Panel { refuses, not_found, refused_connection, silent };
  const struct {
    const char* name;
    Panel panel;
    const char* notice;
  } cases[] = {
      {"wrong password", Panel::refuses, "登录失败, 请检查邮箱/密码"},
      {"discovery finds none", Panel::not_found, "无法连接服务器，请检查网络后重试"},
      {"connection refused", Panel::refused_connection, "无法连接服务器，请检查网络后重试"},
      {"time-out", Panel::silent, "无法连接服务器，请检查网络后重试"},
  };
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInFixture f(c.panel != Panel::not_found);
    if (c.panel == Panel::refused_connection) {
      // Discovery answers, but the API it names does not listen.
      f.world.panel->set_canned_answer(
          QStringLiteral("/api/pro_info"),
          {200, "application/json", R"({"api":"http://127.0.0.1:1"})", false});
    } else if (c.panel == Panel::silent) {
      f.world.panel->options().hang_paths = {QStringLiteral("/api/v1/passport/auth/login")};
    }
    f.type(f.world.demo_email(),
           c.panel == Panel::refuses ? QStringLiteral("wrong-password") : f.world.demo_password());
    f.click("primary");
    ASSERT_TRUE(f.settle());
    const auto notice = f.screen->form()->notice();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->text, QString::fromUtf8(c.notice));
    EXPECT_EQ(notice->title, QString::fromUtf8("错误")) << "the title is a key of the table";
    EXPECT_FALSE(f.world.account->current_token().has_value());
  }
  set_current_locale(QLocale(QLocale::English, QLocale::UnitedStates));
  SignInFixture offline(false);
  offline.type(offline.world.demo_email(), offline.world.demo_password());
  offline.click("primary");
  ASSERT_TRUE(offline.settle());
  ASSERT_TRUE(offline.screen->form()->notice().has_value());
  EXPECT_EQ(offline.screen->form()->notice()->text,
            QStringLiteral("Cannot reach the server, check the network and try again"));
  set_current_locale(QLocale::system());
}

// The account service can go before the screen does (the process ends, a
// sign-out replaces the services); a registration then asks nothing of it.
TEST(SignInScreen, RegistrationWithTheAccountServiceGoneAsksNothing) {
  SignInFixture f;
  f.world.registry.remove<AccountService>();
  f.world.account = nullptr;
  const auto requests = f.world.panel->requests().size();
  f.click("switch");
  ASSERT_EQ(f.screen->form()->view(), SignInForm::View::sign_up);
  f.type(QStringLiteral("new@tavro.test"), QStringLiteral("long-enough"));
  f.click("primary");
  ASSERT_EQ(f.screen->form()->view(), SignInForm::View::invite);
  f.click("primary");
  ASSERT_TRUE(wait_until([&] { return f.steps.size() >= 2 || !f.screen->form()->is_busy(); }));
  EXPECT_EQ(f.world.panel->requests().size(), requests);
  EXPECT_EQ(f.world.panel->accounts().find(QStringLiteral("new@tavro.test")), nullptr);
}

TEST(SignInScreen, SilentPanelEndsInAnErrorNoticeAndAUsableForm) {
  SignInFixture f;
  f.world.panel->options().hang_paths = {QStringLiteral("/api/v1/passport/auth/login")};
  f.enter(f.world.demo_email(), f.world.demo_password());
  f.screen->form()->submit();
  EXPECT_TRUE(f.screen->form()->is_busy());
  ASSERT_TRUE(f.settle());
  const auto notice = f.screen->form()->notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->title, QStringLiteral("Error"));
  EXPECT_TRUE(f.screen->findChild<QLineEdit*>(QStringLiteral("email"))->isEnabled());
  EXPECT_FALSE(f.world.account->current_token().has_value());
  EXPECT_EQ(f.steps, std::vector<std::string>{"started"});
}

TEST(SignInScreen, CompletionRunsItsStepsInOrder) {
  SignInFixture f;
  f.enter(f.world.demo_email(), f.world.demo_password());
  f.screen->form()->submit();
  ASSERT_TRUE(wait_until([&] { return f.steps.size() == 5; }));
  EXPECT_EQ(f.steps, (std::vector<std::string>{"started", "window", "core after subscription",
                                               "plans", "tab shell"}));
  EXPECT_TRUE(f.world.account->current_token().has_value());
  EXPECT_TRUE(wait_until([&] { return !f.world.plans->plans().isEmpty(); }));
}

TEST(SignInScreen, FailedCoreStartShowsAnErrorAndKeepsTheForm) {
  SignInFixture f;
  f.core_error = QStringLiteral("core did not start");
  f.enter(f.world.demo_email(), f.world.demo_password());
  f.screen->form()->submit();
  ASSERT_TRUE(wait_until([&] { return f.steps.size() == 3; }));
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(f.screen->form()->notice().has_value());
  EXPECT_EQ(f.screen->form()->notice()->text, QStringLiteral("core did not start"));
  EXPECT_EQ(f.steps.back(), "core after subscription");
  // Trying again works once the core starts.
  f.core_error.reset();
  f.screen->form()->submit();
  ASSERT_TRUE(wait_until([&] { return !f.steps.empty() && f.steps.back() == "tab shell"; }));
}

TEST(SignInScreen, ScreenGoneDuringCompletionStopsBeforeTheTabShell) {
  SignInFixture f;
  f.leave_during_core = true;
  f.enter(f.world.demo_email(), f.world.demo_password());
  f.screen->form()->submit();
  // The steps after the core still run, so the plans load; nothing is shown.
  ASSERT_TRUE(wait_until([&] { return !f.world.plans->plans().isEmpty(); }));
  EXPECT_EQ(f.steps, (std::vector<std::string>{"started", "window", "core after subscription",
                                               "plans"}));
}

TEST(SignInScreen, RegistrationChecksLengthThenSignsIn) {
  SignInFixture f;
  f.screen->form()->show_view(SignInForm::View::sign_up);
  f.enter(QStringLiteral("new@tavro.test"), QStringLiteral("short7!"));
  f.screen->form()->submit();  // to the invite step
  ASSERT_EQ(f.screen->form()->view(), SignInForm::View::invite);
  const int requests = f.world.panel->requests().size();
  f.screen->form()->submit();
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(f.screen->form()->notice().has_value());
  EXPECT_EQ(f.screen->form()->notice()->text, QString::fromUtf8("密码长度不能小于8位"));
  EXPECT_EQ(f.world.panel->requests().size(), requests) << "the panel was asked";

  f.screen->form()->show_view(SignInForm::View::sign_up);
  f.enter(QStringLiteral("new@tavro.test"), QStringLiteral("long-enough"));
  f.screen->form()->submit();
  f.screen->form()->submit();
  ASSERT_TRUE(wait_until([&] { return !f.steps.empty() && f.steps.back() == "tab shell"; }));
  EXPECT_NE(f.world.panel->accounts().find(QStringLiteral("new@tavro.test")), nullptr);
  EXPECT_TRUE(f.world.account->current_token().has_value());
}

TEST(SignInScreen, RecoveryOpensThePanelOrReportsItsAbsence) {
  {
    SignInFixture f;
    f.screen->form()->show_view(SignInForm::View::recovery);
    f.enter(QStringLiteral("someone@tavro.test"), QString());
    f.screen->form()->submit();
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.opened[0].toString(), f.world.panel->base_url());
    EXPECT_EQ(f.screen->form()->notice()->text, QStringLiteral("An email has been sent"));
  }
  // A bootstrap answer that is no web address is never handed to the system.
  for (const char* base : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
    SignInFixture f;
    f.base_override = QString::fromUtf8(base);
    f.screen->form()->show_view(SignInForm::View::recovery);
    f.enter(QStringLiteral("someone@tavro.test"), QString());
    f.screen->form()->submit();
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.opened.isEmpty()) << base;
    EXPECT_EQ(f.screen->form()->notice()->title, QStringLiteral("Error")) << base;
  }

  SignInFixture offline(false);
  offline.screen->form()->show_view(SignInForm::View::recovery);
  offline.enter(QStringLiteral("someone@tavro.test"), QString());
  offline.screen->form()->submit();
  ASSERT_TRUE(offline.settle());
  EXPECT_TRUE(offline.opened.isEmpty());
  ASSERT_TRUE(offline.screen->form()->notice().has_value());
  EXPECT_EQ(offline.screen->form()->notice()->title, QStringLiteral("Error"));
  EXPECT_EQ(offline.screen->form()->view(), SignInForm::View::recovery);
}

}  // namespace
}  // namespace tavro

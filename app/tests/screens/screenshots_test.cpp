#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "screens/avatar_loader.hpp"
#include "screens/personal_centre_screen.hpp"
#include "screens/settings_screen.hpp"
#include "screens/sign_in_form.hpp"
#include "screens/sign_in_screen.hpp"
#include "screens/store_screen.hpp"
#include "shell/tab_shell.hpp"
#include "shell/theme_controller.hpp"
#include "tests/support/memory_credential_store.hpp"

#include "account_world.hpp"
#include "screen_test_support.hpp"

#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using testing_support::AccountWorld;
using testing_support::wait_until;

// Every screen in both themes, written to the build tree for a look by eye.
class Screenshots : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = qEnvironmentVariable("TAVRO_BINARY_DIR", QDir::tempPath()) +
           QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir_));
  }

  // `settle_ms`: long enough for layouts, style sheets, the coroutines that
  // fill the screen and the tab shell's page fade.
  void save(QWidget& widget, const QString& name, int settle_ms = 120) {
    widget.show();
    widget.raise();
    wait_until([] { return false; }, settle_ms);
    const QString path = dir_ + QStringLiteral("/screens-") + name + QStringLiteral(".png");
    // The widget's own render: whatever else a parallel run puts on the display never shows.
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
  }

  PersonalCentreScreen::Environment centre_environment(AvatarLoader& avatars) {
    return {PanelLinks{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       [](const QString&) {}},
            &avatars, QStringLiteral("http://127.0.0.1:1"), true,
            []() -> QCoro::Task<> { co_return; }, [] {}};
  }

  QString dir_;
};

TEST_F(Screenshots, EveryScreenInBothThemes) {
  AccountWorld world;
  AvatarLoader avatars(std::chrono::milliseconds(300));
  for (const Theme theme : {Theme::light, Theme::dark}) {
    ThemeController::install(theme);
    const QString suffix = theme == Theme::light ? QStringLiteral("-light") : QStringLiteral("-dark");

    SignInScreen sign_in(*world.account, SignInScreen::Environment{
                                             []() -> QCoro::Task<std::optional<QString>> {
                                               co_return std::nullopt;
                                             },
                                             [](const QUrl&) {}, [](QWidget*) {}, [] {},
                                             []() -> QCoro::Task<std::optional<QString>> {
                                               co_return std::nullopt;
                                             },
                                             []() -> QCoro::Task<> { co_return; }, [] {}});
    sign_in.resize(400, 600);
    save(sign_in, QStringLiteral("sign-in") + suffix);
    sign_in.findChild<QLineEdit*>(QStringLiteral("email"))->setText(QStringLiteral("not-an-email"));
    sign_in.form()->submit();
    sign_in.form()->show_notice(QStringLiteral("Error"),
                                QString::fromUtf8("登录失败, 请检查邮箱/密码"),
                                SignInForm::notice_duration);
    save(sign_in, QStringLiteral("sign-in-errors") + suffix);
    const std::pair<SignInForm::View, const char*> views[] = {
        {SignInForm::View::sign_up, "registration"},
        {SignInForm::View::invite, "invite-code"},
        {SignInForm::View::recovery, "recovery"},
    };
    for (const auto& [view, name] : views) {
      sign_in.form()->show_view(view);
      save(sign_in, QString::fromUtf8(name) + suffix);
    }
    sign_in.hide();

    if (!world.account->current_token()) {
      ASSERT_TRUE(QCoro::waitFor(world.account->sign_in(world.demo_email(), world.demo_password())));
      QCoro::waitFor(world.account->initialise());
      QCoro::waitFor(world.plans->initialise());
      ASSERT_TRUE(wait_until([&] { return world.plans->plans().size() == 3 && world.account->user(); }));
    }
    TabShell shell({[] { return std::make_unique<QWidget>(); },
                    [&] {
                      auto store = std::make_unique<StoreScreen>(
                          PanelLinks{[]() -> QCoro::Task<std::optional<QString>> {
                                       co_return std::nullopt;
                                     },
                                     [](const QString&) {}});
                      store->set_plans(world.plans->plans());
                      return std::unique_ptr<QWidget>(std::move(store));
                    },
                    [&]() -> std::unique_ptr<QWidget> {
                      return std::make_unique<PersonalCentreScreen>(*world.account,
                                                                    centre_environment(avatars));
                    }});
    shell.resize(800, 500);
    shell.show();
    shell.select(1);
    save(shell, QStringLiteral("store") + suffix, 600);
    shell.select(2);
    save(shell, QStringLiteral("personal-centre") + suffix, 600);
    shell.hide();

    AccountWorld no_plan(false);
    PersonalCentreScreen centre(*no_plan.account, centre_environment(avatars));
    centre.resize(700, 500);
    save(centre, QStringLiteral("personal-centre-no-plan") + suffix);
  }
  ThemeController::install(Theme::light);
}

TEST_F(Screenshots, SettingsInBothThemes) {
  QTemporaryDir dir;
  PreferencesStore store(dir.filePath(QStringLiteral("p.ini")), std::make_unique<MemoryCredentialStore>());
  ASSERT_TRUE(QCoro::waitFor(store.load()));
  const std::pair<QLocale, const char*> languages[] = {{QLocale(QLocale::Chinese, QLocale::China), "zh_CN"},
                                                       {QLocale(QLocale::English, QLocale::UnitedStates), "en_US"}};
  for (const auto& [locale, lan] : languages) {
    QLocale::setDefault(locale);
    set_current_locale(locale);
    ASSERT_TRUE(QCoro::waitFor(store.set(QStringLiteral("lan"), QString::fromLatin1(lan))));
    const QString language = locale.language() == QLocale::English ? QStringLiteral("-en") : QStringLiteral("-zh");
    ThemeController themes(store);
    for (const Theme theme : {Theme::light, Theme::dark}) {
      themes.choose(theme == Theme::light ? ThemeChoice::light : ThemeChoice::dark);
      SettingsScreen settings(SettingsScreen::Environment{store, nullptr, &themes, nullptr, dir.path()});
      settings.resize(520, 760);
      save(settings, QStringLiteral("settings") + language +
                         (theme == Theme::light ? QStringLiteral("-light") : QStringLiteral("-dark")));
    }
  }
  ThemeController::install(Theme::light);
  QLocale::setDefault(QLocale::system());
  set_current_locale(QLocale::system());
}

}  // namespace
}  // namespace tavro

#include "screens/avatar_loader.hpp"
#include "screens/personal_centre_screen.hpp"
#include "widgets/card_frame.hpp"

#include "account_world.hpp"
#include "screen_test_support.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavro {
namespace {

using testing_support::AccountWorld;
using testing_support::wait_until;

struct CentreFixture {
  explicit CentreFixture(bool desktop = true, bool reachable = true) : world(reachable) {
    PersonalCentreScreen::Environment environment{
        PanelLinks{[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                   [this](const QString& address) { opened.append(address); }},
        &avatars,
        QStringLiteral("http://127.0.0.1:1"),
        desktop,
        [this]() -> QCoro::Task<> {
          steps.push_back("sign out");
          world.account->clear_token();
          world.account->clear_user();
          co_return;
        },
        [this] { steps.push_back("sign-in screen"); },
        [this] { ++settings_opened; },
    };
    screen = std::make_unique<PersonalCentreScreen>(*world.account, std::move(environment));
    screen->resize(700, 500);
    screen->show();
  }
  QString email_text() const { return screen->findChild<QLabel*>(QStringLiteral("email"))->text(); }
  QList<CardFrame*> entries() const {
    return screen->findChildren<CardFrame*>(QStringLiteral("entry"));
  }

  AccountWorld world;
  AvatarLoader avatars{std::chrono::milliseconds(500)};
  QStringList opened;
  std::vector<std::string> steps;
  int settings_opened = 0;
  std::unique_ptr<PersonalCentreScreen> screen;
};

TEST(PersonalCentre, FollowsTheAccountAndOpensItsPages) {
  CentreFixture f;
  EXPECT_EQ(f.email_text(), QString());
  const auto entries = f.entries();
  ASSERT_EQ(entries.size(), 5);

  ASSERT_TRUE(QCoro::waitFor(f.world.account->sign_in(f.world.demo_email(), f.world.demo_password())));
  QCoro::waitFor(f.world.account->initialise());
  // The e-mail line follows the user record without leaving the screen.
  ASSERT_TRUE(wait_until([&] { return f.email_text() == f.world.demo_email(); }));
  ASSERT_TRUE(wait_until([&] { return f.world.account->traffic_page_url().has_value(); }));
  EXPECT_EQ(f.screen->findChild<QLabel*>(QStringLiteral("plan_name"))->text(),
            QStringLiteral("Standard"));

  const char* labels[] = {"我的订单", "我的工单", "我的余额", "我的邀请", "流量明细"};
  const char* paths[] = {"/#/order", "/#/ticket", "/#/profile", "/#/invite", "/#/traffic"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i]->findChild<QLabel*>(QStringLiteral("entry_label"))->text(),
              QString::fromUtf8(labels[i]));
    emit entries[i]->clicked();
    ASSERT_EQ(f.opened.size(), i + 1);
    EXPECT_EQ(f.opened[i], f.world.panel->base_url() + QString::fromUtf8(paths[i]));
  }
}

TEST(PersonalCentre, OpensTheSettings) {
  CentreFixture f;
  auto* button = f.screen->findChild<QPushButton*>(QStringLiteral("open_settings"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(wait_until([&] { return button->isVisible(); }));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(f.settings_opened, 1);
}

TEST(PersonalCentre, EntriesFormOneRowOnDesktopAndRowsOfThreeElsewhere) {
  for (const bool desktop : {true, false}) {
    CentreFixture f(desktop);
    const auto entries = f.entries();
    ASSERT_EQ(entries.size(), 5);
    ASSERT_TRUE(wait_until([&] { return entries[4]->y() > 0; }));
    EXPECT_EQ(entries[4]->y() == entries[0]->y(), desktop);
    EXPECT_EQ(entries[2]->y(), entries[0]->y());
  }
}

TEST(PersonalCentre, NoPanelMeansNoPageOpens) {
  CentreFixture f(true, false);
  QCoreApplication::processEvents();
  for (CardFrame* entry : f.entries()) {
    emit entry->clicked();
  }
  EXPECT_TRUE(f.opened.isEmpty());
}

TEST(PersonalCentre, SignOutThenTheSignInScreen) {
  CentreFixture f;
  auto* button = f.screen->findChild<QPushButton*>(QStringLiteral("sign_out"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->size(), QSize(400, 40));
  button->click();
  ASSERT_TRUE(wait_until([&] { return f.steps.size() == 2; }));
  EXPECT_EQ(f.steps, (std::vector<std::string>{"sign out", "sign-in screen"}));
  EXPECT_FALSE(f.world.account->current_token().has_value());
}

}  // namespace
}  // namespace tavro

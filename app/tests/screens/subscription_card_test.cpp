#include "screens/subscription_card.hpp"

#include "base/service_registry.hpp"
#include "shell/tab_controller.hpp"
#include "tests/support/manual_scheduler.hpp"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

constexpr qint64 gib = 1024LL * 1024 * 1024;

QString label_text(const QWidget& card, const char* name) {
  const auto* label = card.findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<none>");
}

SubscriptionRecord with_plan(const char* name) {
  SubscriptionRecord record;
  record.plan_id = 1;
  record.plan = nlohmann::ordered_json{{"name", name}};
  record.u = gib;
  record.d = 0;
  record.transfer_enable = 100 * gib;
  return record;
}

TEST(SubscriptionCard, PlanVariantTexts) {
  const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), Qt::LocalTime);
  const ManualScheduler clock(now);
  const qint64 now_s = now.toSecsSinceEpoch();
  struct Case {
    const char* name;
    std::optional<qint64> expired_at;
    std::optional<qint64> reset_day;
    qint64 u;
    qint64 d;
    qint64 total;
    const char* expiry;
    const char* traffic;
    int bar;
  };
  const Case cases[] = {
      {"no expiry", std::nullopt, std::nullopt, gib, 0, 100 * gib, "长期有效",
       "已用 1.00 GB / 总计 100.0 GB", 10},
      {"expired", now_s - 1, 3, 0, 0, gib + gib / 2, "已到期", "已用 0.00 GB / 总计 1.5 GB", 0},
      {"same day", now_s + 1, 3, gib, gib, 10'000'000'000LL,
       "于 2026/06/10 到期，距离到期还有 0 天。已用流量将在 3 日后重置",
       "已用 2.00 GB / 总计 9.313225746154785 GB", 215},
      {"no reset day", now_s + 86400, std::nullopt, 0, 0, gib, "于 2026/06/11 到期，距离到期还有 1 天",
       "已用 0.00 GB / 总计 1.0 GB", 0},
      {"no allowance", std::nullopt, std::nullopt, gib, 0, 0, "长期有效", "已用 1.00 GB / 总计 0.0 GB",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubscriptionRecord record = with_plan("Pro");
    record.expired_at = c.expired_at;
    record.reset_day = c.reset_day;
    record.u = c.u;
    record.d = c.d;
    record.transfer_enable = c.total;
    const SubscriptionCard card(record, clock);
    EXPECT_EQ(label_text(card, "heading"), QString::fromUtf8("我的订阅"));
    EXPECT_EQ(label_text(card, "plan_name"), QStringLiteral("Pro"));
    EXPECT_EQ(label_text(card, "expiry"), QString::fromUtf8(c.expiry));
    EXPECT_EQ(label_text(card, "traffic"), QString::fromUtf8(c.traffic));
    const auto* bar = card.findChild<QProgressBar*>(QStringLiteral("usage"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), c.bar);
    EXPECT_EQ(card.findChild<QPushButton*>(QStringLiteral("buy")), nullptr);
  }
}

TEST(SubscriptionCard, NoPlanOffersTheStore) {
  SubscriptionRecord record = with_plan("ignored");
  record.plan_id.reset();
  record.expired_at = 1;
  const SubscriptionCard card(record);
  EXPECT_EQ(label_text(card, "heading"), QString::fromUtf8("我的订阅"));
  EXPECT_EQ(label_text(card, "plan_name"), QStringLiteral("<none>"));
  EXPECT_EQ(label_text(card, "expiry"), QStringLiteral("<none>"));
  EXPECT_EQ(card.findChild<QProgressBar*>(), nullptr);
  auto* buy = card.findChild<QPushButton*>(QStringLiteral("buy"));
  ASSERT_NE(buy, nullptr);
  EXPECT_EQ(buy->text(), QString::fromUtf8("购买订阅"));

  auto& registry = ServiceRegistry::instance();
  auto* tabs = &registry.add(std::make_unique<TabController>(3));
  buy->click();
  EXPECT_EQ(tabs->index(), SubscriptionCard::store_tab);
  registry.remove<TabController>();
  // With no tab shell registered the button does nothing rather than fail.
  buy->click();
}

}  // namespace
}  // namespace tavro

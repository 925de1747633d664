#include "screens/plan_card.hpp"
#include "screens/plan_content_view.hpp"
#include "screens/store_screen.hpp"

#include "screen_test_support.hpp"
#include "tests/support/window_waits.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tavro {
namespace {

using testing_support::wait_until;

PlanRecord plan(std::optional<qint64> id, std::optional<QString> name,
                std::optional<qint64> month, std::optional<qint64> onetime,
                std::optional<QString> content = std::nullopt) {
  PlanRecord record;
  record.id = id;
  record.name = std::move(name);
  record.month_price = month;
  record.onetime_price = onetime;
  record.content = std::move(content);
  return record;
}

QString label_text(const QWidget* card, const char* name) {
  const auto* label = card->findChild<QLabel*>(QLatin1String(name));
  return label ? label->text() : QStringLiteral("<none>");
}

struct StoreFixture {
  std::optional<QString> base = QStringLiteral("http://panel.test");
  QStringList opened;
  std::unique_ptr<StoreScreen> screen;

  StoreFixture() {
    PanelLinks links{
        // A copy: GCC 12 moves from a member named in co_return.
        [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(base); },
        [this](const QString& address) { opened.append(address); },
    };
    screen = std::make_unique<StoreScreen>(std::move(links));
    screen->resize(700, 500);
    screen->show();
  }
  QList<PlanCard*> cards() const {
    return screen->findChildren<PlanCard*>(QString(), Qt::FindChildrenRecursively);
  }
};

TEST(StoreScreen, CardsShowWhatEachPlanHas) {
  StoreFixture store;
  store.screen->set_plans({
      plan(1, QStringLiteral("Monthly"), 1500, std::nullopt),
      plan(2, QStringLiteral("Small"), 990, std::nullopt),
      plan(3, QStringLiteral("Odd"), 1234, std::nullopt),
      plan(4, QStringLiteral("Once"), std::nullopt, 9900),
      plan(5, QStringLiteral("Both"), 1500, 9900),
      plan(6, std::nullopt, 500, std::nullopt),
      plan(7, QStringLiteral("Free of price"), std::nullopt, std::nullopt),
  });
  const auto cards = store.cards();
  ASSERT_EQ(cards.size(), 7);
  EXPECT_EQ(store.screen->card_count(), 7);
  struct Expected {
    const char* name;
    const char* price;
    const char* period;
  };
  const Expected expected[] = {
      {"Monthly", "¥ 15.0", "月付"}, {"Small", "¥ 9.9", "月付"},
      {"Odd", "¥ 12.34", "月付"},    {"Once", "¥ 99.0", "一次性"},
      {"Both", "¥ 15.0", "月付"},    {"<none>", "¥ 5.0", "月付"},
      {"Free of price", "<none>", "<none>"},
  };
  for (int i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(label_text(cards[i], "plan_name"), QString::fromUtf8(expected[i].name));
    EXPECT_EQ(label_text(cards[i], "price"), QString::fromUtf8(expected[i].price));
    EXPECT_EQ(label_text(cards[i], "period"), QString::fromUtf8(expected[i].period));
    EXPECT_EQ(cards[i]->width(), PlanCard::card_width);
  }
  // Three 300-wide cards do not fit into one 700-wide row.
  ASSERT_TRUE(wait_until([&] { return cards[2]->y() > cards[0]->y(); }));
  EXPECT_EQ(cards[1]->y(), cards[0]->y());

  store.screen->set_plans({plan(9, QStringLiteral("Only"), 100, std::nullopt)});
  EXPECT_EQ(store.cards().size(), 1);
}

TEST(StoreScreen, ContentIsRichTextThatLoadsNothing) {
  PlanContentView view(QStringLiteral("<p>Fast</p><p>Stable<br/>lines</p>"
                                      "<img src=\"http://127.0.0.1:9/x.png\">"
                                      "<script>document.title='x'</script>"));
  const QString text = view.toPlainText();
  EXPECT_TRUE(text.contains(QStringLiteral("Fast")));
  EXPECT_TRUE(text.contains(QStringLiteral("Stable")));
  EXPECT_FALSE(text.contains(QStringLiteral("<p>")));
  EXPECT_FALSE(text.contains(QStringLiteral("document.title")));
  for (const char* source : {"http://127.0.0.1:9/x.png", "file:///etc/hostname", "x.png"}) {
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl(QString::fromUtf8(source)))
                     .isValid())
        << source;
  }
}

TEST(StoreScreen, CardOpensThePlanPage) {
  StoreFixture store;
  store.screen->set_plans({plan(7, QStringLiteral("Seven"), 1500, std::nullopt),
                           plan(std::nullopt, QStringLiteral("No id"), 1500, std::nullopt)});
  const auto cards = store.cards();
  ASSERT_EQ(cards.size(), 2);
  cards[0]->findChild<QPushButton*>(QStringLiteral("subscribe"))->click();
  ASSERT_TRUE(wait_until([&] { return store.opened.size() == 1; }));
  EXPECT_EQ(store.opened[0], QStringLiteral("http://panel.test/#/plan/7"));
  QTest::mouseClick(cards[0], Qt::LeftButton, {}, QPoint(6, 6));
  ASSERT_TRUE(wait_until([&] { return store.opened.size() == 2; }));
  EXPECT_EQ(store.opened[1], store.opened[0]);

  // Without an id there is no page to open.
  EXPECT_FALSE(cards[1]->findChild<QPushButton*>(QStringLiteral("subscribe"))->isEnabled());

  // Without a panel base URL nothing opens.
  store.base.reset();
  cards[0]->findChild<QPushButton*>(QStringLiteral("subscribe"))->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(store.opened.size(), 2);
}

// A click anywhere on a card, its description included, opens the plan page.
TEST(StoreScreen, ClickOnAnyPartOfTheCardOpensThePlanPage) {
  StoreFixture store;
  store.screen->set_plans({plan(7, QStringLiteral("Seven"), 1500, std::nullopt,
                                QStringLiteral("<p>Fast</p><p>Stable<br/>lines</p>"))});
  const auto cards = store.cards();
  ASSERT_EQ(cards.size(), 1);
  PlanCard* card = cards[0];
  ASSERT_TRUE(QTest::qWaitForWindowExposed(store.screen.get(), window_event_patience_ms));
  struct Part {
    const char* name;
    QWidget* widget;
  };
  const Part parts[] = {
      {"plan_name", card->findChild<QLabel*>(QStringLiteral("plan_name"))},
      {"price", card->findChild<QLabel*>(QStringLiteral("price"))},
      {"period", card->findChild<QLabel*>(QStringLiteral("period"))},
      {"plan_content", card->findChild<PlanContentView*>(QStringLiteral("plan_content"))},
      {"subscribe", card->findChild<QPushButton*>(QStringLiteral("subscribe"))},
      {"card margin", card},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    ASSERT_NE(part.widget, nullptr);
    // Through the window, as a user's click arrives: whichever widget lies
    // under the point gets it.
    const QPoint at = part.widget == card ? QPoint(6, 6) : part.widget->rect().center();
    const QPoint in_window = part.widget->mapTo(store.screen->window(), at);
    QWidget* under = store.screen->window()->childAt(in_window);
    ASSERT_NE(under, nullptr);
    const qsizetype before = store.opened.size();
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(store.screen->window(), in_window));
    ASSERT_TRUE(wait_until([&] { return store.opened.size() == before + 1; }));
    EXPECT_EQ(store.opened.back(), QStringLiteral("http://panel.test/#/plan/7"));
  }
}

}  // namespace
}  // namespace tavro

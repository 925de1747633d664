#include "screens/decimal_text.hpp"
#include "screens/expiry_text.hpp"
#include "screens/panel_address.hpp"
#include "screens/price_text.hpp"
#include "screens/traffic_text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tavro {
namespace {

constexpr qint64 gib = 1024LL * 1024 * 1024;

TEST(PriceLine, PricesAndPeriods) {
  struct Case {
    const char* name;
    std::optional<qint64> month;
    std::optional<qint64> onetime;
    const char* price;
    const char* period;
  };
  const Case cases[] = {
      {"whole", 1500, std::nullopt, "¥ 15.0", "月付"},
      {"one decimal", 990, std::nullopt, "¥ 9.9", "月付"},
      {"two decimals", 1234, std::nullopt, "¥ 12.34", "月付"},
      {"one-time", std::nullopt, 9900, "¥ 99.0", "一次性"},
      {"both prices keep the monthly offer", 1500, 9900, "¥ 15.0", "月付"},
      {"free", 0, std::nullopt, "¥ 0.0", "月付"},
      {"large amounts stay fixed-point", 100000000, std::nullopt, "¥ 1000000.0", "月付"},
      {"one hundredth", std::nullopt, 1, "¥ 0.01", "一次性"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = price_line(c.month, c.onetime);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->price, QString::fromUtf8(c.price));
    EXPECT_EQ(line->period, QString::fromUtf8(c.period));
  }
  EXPECT_FALSE(price_line(std::nullopt, std::nullopt).has_value());
}

TEST(TrafficText, UsedAndTotal) {
  struct Case {
    qint64 used;
    qint64 total;
    const char* text;
    double ratio;
  };
  const Case cases[] = {
      {gib, 100 * gib, "已用 1.00 GB / 总计 100.0 GB", 0.01},
      {0, gib + gib / 2, "已用 0.00 GB / 总计 1.5 GB", 0.0},
      {gib / 2, 10'000'000'000LL, "已用 0.50 GB / 总计 9.313225746154785 GB", 0.0536870912},
      {3 * gib, 2 * gib, "已用 3.00 GB / 总计 2.0 GB", 1.0},
      {gib, 0, "已用 1.00 GB / 总计 0.0 GB", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(traffic_text(c.used, c.total), QString::fromUtf8(c.text));
    EXPECT_NEAR(traffic_ratio(c.used, c.total), c.ratio, 1e-9);
  }
}

TEST(ShortestDecimal, ReadsBackExactly) {
  for (const double v : {0.1, 1.0 / 3.0, 123456.789, 1e-7, 9.313225746154785}) {
    EXPECT_EQ(shortest_decimal_text(v).toDouble(), v) << v;
  }
}

class ExpiryTextTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_tz_ = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
  }
  void TearDown() override {
    if (saved_tz_.isEmpty()) {
      qunsetenv("TZ");
    } else {
      qputenv("TZ", saved_tz_);
    }
    tzset();
  }
  static QDateTime local(int y, int m, int d, int h, int min, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s), Qt::LocalTime);
  }

 private:
  QByteArray saved_tz_;
};

TEST_F(ExpiryTextTest, Sentences) {
  struct Case {
    const char* name;
    QDateTime now;
    std::optional<qint64> expired_at;
    std::optional<qint64> reset_day;
    ExpiryText::Kind kind;
    const char* text;
  };
  const QDateTime noon = local(2026, 6, 10, 12, 0);
  const qint64 noon_s = noon.toSecsSinceEpoch();
  const Case cases[] = {
      {"no expiry", noon, std::nullopt, 3, ExpiryText::Kind::unlimited, "长期有效"},
      {"one second ago", noon, noon_s - 1, 3, ExpiryText::Kind::expired, "已到期"},
      {"exactly now", noon, noon_s, 3, ExpiryText::Kind::expired, "已到期"},
      {"later today", noon, noon_s + 1, 3, ExpiryText::Kind::due,
       "于 2026/06/10 到期，距离到期还有 0 天。已用流量将在 3 日后重置"},
      {"just after midnight", local(2026, 6, 10, 23, 50),
       local(2026, 6, 11, 0, 30).toSecsSinceEpoch(), 1, ExpiryText::Kind::due,
       "于 2026/06/11 到期，距离到期还有 1 天。已用流量将在 1 日后重置"},
      {"across spring change", local(2026, 3, 28, 12, 0),
       local(2026, 3, 30, 1, 0).toSecsSinceEpoch(), 5, ExpiryText::Kind::due,
       "于 2026/03/30 到期，距离到期还有 2 天。已用流量将在 5 日后重置"},
      {"across autumn change", local(2026, 10, 24, 23, 0),
       local(2026, 10, 26, 0, 10).toSecsSinceEpoch(), 7, ExpiryText::Kind::due,
       "于 2026/10/26 到期，距离到期还有 2 天。已用流量将在 7 日后重置"},
      {"no reset day leaves the clause out", noon, noon_s + 86400 * 30, std::nullopt,
       ExpiryText::Kind::due, "于 2026/07/10 到期，距离到期还有 30 天"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expiry = expiry_text(c.expired_at, c.reset_day, c.now);
    EXPECT_EQ(expiry.kind, c.kind);
    EXPECT_EQ(expiry.text, QString::fromUtf8(c.text));
  }
}

TEST(PanelAddress, OnlyWebAddressesOpen) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"https://panel.example", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://Panel.Example/#/order", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"alipays://platformapi", false},
      {"https://", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_address(QString::fromUtf8(c.text)).has_value(), c.accepted) << c.text;
  }
  EXPECT_EQ(plan_page_address(QStringLiteral("https://p.example"), 7),
            QStringLiteral("https://p.example/#/plan/7"));
  // Joined as written: a base ending in "/" keeps it.
  EXPECT_EQ(plan_page_address(QStringLiteral("https://p.example/"), 7),
            QStringLiteral("https://p.example//#/plan/7"));
}

TEST(PanelPageKind, OneKindPerPageWhateverItsDetails) {
  struct Case {
    const char* name;
    const char* address;
    const char* kind;
  };
  const Case cases[] = {
      {"plan with an id", "https://p.example/#/plan/7", "plan"},
      {"another plan", "https://p.example/#/plan/12", "plan"},
      {"order list", "https://p.example/#/order", "order"},
      {"query in the fragment", "https://p.example/#/order?page=2", "order"},
      {"doubled slash from a base ending in /", "https://p.example//#//ticket/3", "ticket"},
      {"capitals", "https://p.example/#/Invite", "invite"},
      {"no fragment, a path", "https://p.example/profile", "profile"},
      {"bare panel", "https://p.example/", "home"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panel_page_kind(QUrl(QString::fromUtf8(c.address))), QString::fromUtf8(c.kind)) << c.name;
  }
  EXPECT_EQ(panel_page_title(QStringLiteral("home")), QStringLiteral("Tavro Pro"));
  EXPECT_FALSE(panel_page_title(QStringLiteral("traffic")).isEmpty());
}

}  // namespace
}  // namespace tavro

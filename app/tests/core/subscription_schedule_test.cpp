/*
 * Moves a clock by hand and checks when the subscription schedule asks for an update. The fixture
 * gives the schedule a callback that logs each attempt in runs, takes its result from answers and,
 * on success, writes the update time to the same store the schedule reads. Tests fill the store
 * first, then call start(), then either set the clock and call tick() or let advance() fire the
 * armed timer. A table test at the end covers parsing of the usage header.
 */
#include "base/preferences_store.hpp"
#include "core/subscription_schedule.hpp"
#include "core/subscription_usage.hpp"
#include "tests/support/manual_scheduler.hpp"
#include "tests/support/memory_credential_store.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <vector>

#include "qt_print.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// A whole second in UTC, so writing it as Qt::ISODate, which drops milliseconds, and reading it
// back gives an equal time.
const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// A schedule on a clock the test moves, whose updates answer from a script
// (success when the script has run out).
class ScheduleTest : public testing::Test {
protected:
  void SetUp() override {
    store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("p.ini")), std::make_unique<MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store->load()));
  }

  // Built on the first call and bound to the store of that moment. A test that replaces store
  // afterwards must make its own schedule, since this one would keep a reference to the destroyed
  // store.
  SubscriptionSchedule& schedule() {
    if (!schedule_) {
      schedule_ = std::make_unique<SubscriptionSchedule>(
          *store,
          [this]() -> QCoro::Task<bool> {
            // Logged before the result is chosen, so failed attempts count as runs too.
            runs.push_back(clock.now());
            bool ok = true;
            if (!answers.empty()) {
              ok = answers.front();
              answers.pop_front();
            }
            // What the core service writes after a download that took.
            if (ok) store->set(SubscriptionSchedule::updated_key(), clock.now().toString(Qt::ISODate));
            co_return ok;
          },
          &clock, 1min);
    }
    return *schedule_;
  }
  void set_updated(const QDateTime& at) { store->set(SubscriptionSchedule::updated_key(), at.toString(Qt::ISODate)); }
  void set_int(const QString& key, int value) { store->set(key, QString::number(value)); }

  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> store;
  ManualScheduler clock{t0};
  std::deque<bool> answers;
  QList<QDateTime> runs;

private:
  // Declared last, so it is destroyed first, while the store and clock it refers to still exist.
  std::unique_ptr<SubscriptionSchedule> schedule_;
};

TEST_F(ScheduleTest, StartRunsAnUpdateMissedWhileTheProgramWasOff) {
  struct Case {
    const char* name;
    std::optional<int> updated_hours_ago;  // none: never updated
    int chosen_hours;
    int server_hours;  // 0: the server named none
    bool runs;
  };
  // A non-zero server interval replaces the chosen one in both directions: 3 hours against 2 is
  // due despite the chosen 12, and 7 hours against 24 is not due despite the chosen 6. A chosen 0
  // with no server value turns updates off, even after 100 hours.
  const Case cases[] = {
      {"never updated", std::nullopt, 12, 0, true},
      {"missed while off", 13, 12, 0, true},
      {"not yet due", 11, 12, 0, false},
      {"updates off", 100, 0, 0, false},
      {"server's shorter hours win", 3, 12, 2, true},
      {"server's longer hours win", 7, 6, 24, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is shared by the cases, so each gets its own file. Otherwise the "never
    // updated" case could find a time written by another.
    store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("case%1.ini").arg(++n)),
                                               std::make_unique<MemoryCredentialStore>());
    ASSERT_TRUE(QCoro::waitFor(store->load()));
    runs.clear();
    // For 13 hours this is 46800 seconds before t0, 19:00 the evening before. Without a value the
    // key stays unwritten.
    if (c.updated_hours_ago) set_updated(t0.addSecs(-3600LL * *c.updated_hours_ago));
    set_int(SubscriptionSchedule::interval_key(), c.chosen_hours);
    set_int(SubscriptionSchedule::server_interval_key(), c.server_hours);
    // A local schedule, because schedule() would hold on to the first case's store. It goes out of
    // scope before the next pass replaces the store.
    SubscriptionSchedule fresh(*store, [this]() -> QCoro::Task<bool> { runs.push_back(clock.now()); co_return true; }, &clock);
    fresh.start();
    EXPECT_EQ(runs.size(), c.runs ? 1 : 0);
  }
}

TEST_F(ScheduleTest, DefaultIsTwelveHours) {
  set_updated(t0);
  schedule().start();
  // No interval is stored here, so the default applies. At 43140 seconds nothing may run; at
  // 43200, the exact due time, the update must, so the limit is inclusive.
  clock.set_now(t0.addSecs(12 * 3600 - 60));
  schedule().tick();
  EXPECT_TRUE(runs.isEmpty());
  clock.set_now(t0.addSecs(12 * 3600));
  schedule().tick();
  EXPECT_EQ(runs, QList<QDateTime>{clock.now()});
}

TEST_F(ScheduleTest, TicksOnItsOwnEveryMinute) {
  set_updated(t0);
  int woke = 0;
  QObject::connect(&schedule(), &SubscriptionSchedule::woke, [&] { ++woke; });
  schedule().start();
  // No tick() is called here: the schedule has to arm its own timer again after each tick. The
  // 720th one-minute tick lands on the twelve-hour mark.
  clock.advance(12h - 1min);
  EXPECT_TRUE(runs.isEmpty());
  clock.advance(1min);
  EXPECT_EQ(runs, QList<QDateTime>{t0.addSecs(12 * 3600)});
  EXPECT_EQ(woke, 0) << "ticks on time are no wake";
  // A second entry would mean that ticks pile up instead of each arming a single successor.
  EXPECT_EQ(clock.pending(), std::vector<std::chrono::milliseconds>{1min}) << "one tick armed, a minute on";
}

TEST_F(ScheduleTest, UpdateMissedDuringSleepRunsOnWake) {
  set_updated(t0);
  set_int(SubscriptionSchedule::interval_key(), 6);
  int woke = 0;
  QObject::connect(&schedule(), &SubscriptionSchedule::woke, [&] { ++woke; });
  schedule().start();
  // A tick exactly one interval after the start is on time, so it must not be taken for a wake.
  clock.set_now(clock.now().addSecs(60));
  schedule().tick();
  EXPECT_TRUE(runs.isEmpty());
  EXPECT_EQ(woke, 0);
  // The lid is shut for a night: the next tick comes nine hours late.
  clock.set_now(clock.now().addSecs(9 * 3600));
  // The clock now reads 17:01, past the 14:00 due time. This single late tick both signals the
  // wake and runs the update.
  schedule().tick();
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(runs, QList<QDateTime>{clock.now()});
  // And the next interval counts from the update after the wake.
  EXPECT_EQ(schedule().next_due(), clock.now().addSecs(6 * 3600));
}

TEST_F(ScheduleTest, FailuresBackOffUpToAnHourAndSuccessResets) {
  set_updated(t0.addSecs(-13 * 3600));
  // Nine answers for nine attempts: one from start() and one after each of the eight waits. Only
  // the last succeeds.
  answers = {false, false, false, false, false, false, false, false, true};
  schedule().start();
  ASSERT_EQ(runs.size(), 1);
  // Minutes from each failed attempt to the next. The wait doubles from 1, and the step after 32
  // would be 64 but is held at 60.
  const int waits[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (const int minutes : waits) {
    SCOPED_TRACE(minutes);
    const qsizetype before = runs.size();
    // One second short of the wait must not retry; the second added below must. Each wait counts
    // from the latest attempt, so from 08:00 the retries fall at 08:01, 08:03, 08:07 and so on.
    clock.set_now(clock.now().addSecs(minutes * 60 - 1));
    schedule().tick();
    EXPECT_EQ(runs.size(), before) << "retried before its back-off";
    clock.set_now(clock.now().addSecs(1));
    schedule().tick();
    EXPECT_EQ(runs.size(), before + 1);
  }
  EXPECT_EQ(schedule().failures(), 0);
  // After the success the normal interval is back, counted from the time the callback has just
  // stored.
  EXPECT_EQ(schedule().next_due(), clock.now().addSecs(12 * 3600));
}

TEST_F(ScheduleTest, UpdateElsewhereCountsTowardsTheBackOff) {
  set_updated(t0.addSecs(-13 * 3600));
  schedule().record(false);  // the start's download failed
  schedule().start();
  // The stored update is 13 hours old and so overdue, yet the recorded failure makes start() hold
  // back for the first one-minute wait.
  EXPECT_TRUE(runs.isEmpty());
  clock.set_now(clock.now().addSecs(60));
  schedule().tick();
  EXPECT_EQ(runs.size(), 1);
}

TEST(SubscriptionUsage, ParsesTheServersHeader) {
  struct Case {
    const char* name;
    QByteArray header;
    std::optional<SubscriptionUsage> usage;
  };
  // Upload, download and total are required, and a missing, negative or non-numeric one rejects
  // the whole header. An expiry of 0 means none, and exponent forms are accepted: 1.5e3 becomes
  // 1500.
  const Case cases[] = {
      {"all four", "upload=1; download=2; total=3; expire=1767225600", SubscriptionUsage{1, 2, 3, 1767225600}},
      {"any order and spacing", "total=30;upload=10 ;  download=20", SubscriptionUsage{10, 20, 30, std::nullopt}},
      {"no expiry as zero", "upload=0; download=0; total=5; expire=0", SubscriptionUsage{0, 0, 5, std::nullopt}},
      {"real numbers", "upload=1.5e3; download=0; total=1e10", SubscriptionUsage{1500, 0, 10'000'000'000LL, std::nullopt}},
      {"unknown fields ignored", "upload=1; download=2; total=3; plan=gold", SubscriptionUsage{1, 2, 3, std::nullopt}},
      {"empty", "", std::nullopt},
      {"total missing", "upload=1; download=2", std::nullopt},
      {"not a number", "upload=a; download=2; total=3", std::nullopt},
      {"negative", "upload=-1; download=2; total=3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SubscriptionUsage::parse(c.header), c.usage);
  }
}

}  // namespace
}  // namespace tavro

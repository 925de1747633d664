/*
 * Checks a periodic call driven by a manual clock, so that periods pass without real waiting: it
 * must fire once per period, obey stop and restart from inside its own callback, and end with its
 * object.
 */
#include "base/repeating_call.hpp"

#include "tests/support/manual_scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tavro {
namespace {

using namespace std::chrono_literals;

TEST(RepeatingCall, RunsOncePerPeriodUntilStopped) {
  ManualScheduler clock;
  int calls = 0;
  RepeatingCall repeat(clock, [&] { ++calls; });
  repeat.start(100ms);
  clock.advance(99ms);
  EXPECT_EQ(calls, 0);
  // The clock now stands at 99 + 251 = 350 ms, past the periods ending at 100, 200 and 300 ms.
  clock.advance(251ms);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(repeat.active());
  repeat.stop();
  clock.advance(1000ms);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(repeat.active());
  EXPECT_TRUE(clock.pending().empty());
}

TEST(RepeatingCall, ACallMayStopOrRestartItsOwnRepetition) {
  ManualScheduler clock;
  int calls = 0;
  std::optional<RepeatingCall> repeat;
  repeat.emplace(clock, [&] {
    if (++calls == 2) repeat->stop();
  });
  repeat->start(10ms);
  clock.advance(100ms);
  EXPECT_EQ(calls, 2);

  // A restart counts the new period from now, not from the last call.
  repeat.emplace(clock, [&] { repeat->start(50ms); });
  repeat->start(10ms);
  clock.advance(10ms);
  // Exactly one entry: the restart must also leave no 10 ms call pending.
  EXPECT_EQ(clock.pending(), std::vector<std::chrono::milliseconds>{50ms});
}

TEST(RepeatingCall, NothingRunsOnceItIsGone) {
  ManualScheduler clock;
  int calls = 0;
  {
    RepeatingCall repeat(clock, [&] { ++calls; });
    repeat.start(10ms);
  }
  clock.advance(100ms);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace tavro

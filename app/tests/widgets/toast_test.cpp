#include "tests/support/manual_scheduler.hpp"
#include "widgets/loading_dialog.hpp"
#include "widgets/toast.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using tavro::ManualScheduler;
using tavro::Toast;

// Moves `clock` on, then lets the widgets it let go be deleted.
void elapse(ManualScheduler& clock, std::chrono::milliseconds step) {
  clock.advance(step);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ToastTest, DurationGrowsWithLengthFromOneToFiveSeconds) {
  struct Case {
    int characters;
    std::chrono::seconds expected;
  };
  // 0.8 + 0.06 x n, rounded up, at most 5.
  for (const Case& c : {Case{0, 1s}, Case{3, 1s}, Case{4, 2s}, Case{20, 2s}, Case{21, 3s}, Case{70, 5s},
                        Case{200, 5s}}) {
    EXPECT_EQ(Toast::duration_for(QString(c.characters, u'字')), c.expected) << c.characters << " characters";
  }
}

TEST(ToastTest, StaysForItsDurationThenGoes) {
  QWidget window;
  window.resize(400, 600);
  window.show();
  ManualScheduler clock;
  QPointer<Toast> toast = tavro::show_toast(QStringLiteral("节点更新完成"), &window, clock);
  ASSERT_TRUE(toast);
  ASSERT_EQ(clock.pending().size(), 1u);
  EXPECT_EQ(clock.pending().front(), 2s);
  EXPECT_TRUE(toast->isVisible());
  EXPECT_EQ(toast->text(), QStringLiteral("节点更新完成"));
  EXPECT_TRUE(window.rect().contains(toast->geometry())) << "drawn over the window";
  elapse(clock, 2s - 1ms);
  EXPECT_TRUE(toast);
  elapse(clock, 1ms);
  EXPECT_FALSE(toast);
}

TEST(ToastTest, NewToastReplacesTheOneOnScreen) {
  QWidget window;
  window.resize(400, 600);
  window.show();
  ManualScheduler clock;
  QPointer<Toast> first = tavro::show_toast(QStringLiteral("开始延迟测试..."), &window, clock);
  QPointer<Toast> second = tavro::show_toast(QStringLiteral("延迟测试完成"), &window, clock);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(window.findChildren<Toast*>().size(), 1);
  EXPECT_EQ(clock.pending().size(), 1u) << "the replaced toast's timer must die with it";
}

TEST(LoadingDialogTest, OneOverlayPerWindowUntilClosed) {
  QWidget window;
  window.resize(800, 500);
  window.show();
  auto* first = tavro::LoadingDialog::open_over(&window);
  auto* again = tavro::LoadingDialog::open_over(&window);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->geometry(), window.rect()) << "covers the whole window";
  window.resize(900, 600);
  EXPECT_EQ(first->geometry(), window.rect());
  tavro::LoadingDialog::close_over(&window);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(tavro::LoadingDialog::of(&window), nullptr);
}

}  // namespace

namespace {

TEST(ToastTest, WithoutAWindowGoesOverTheMainWindow) {
  QWidget main_window;
  main_window.setObjectName(QStringLiteral("root_view"));
  main_window.resize(800, 500);
  main_window.show();
  QWidget page_window;  // a panel page opened beside it
  page_window.show();
  page_window.activateWindow();
  ManualScheduler clock;
  Toast* toast = tavro::show_toast(QStringLiteral("Error: timeout"), nullptr, clock);
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->parentWidget(), &main_window);
}

}  // namespace

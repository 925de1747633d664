#include "widgets/toggle_switch.hpp"
#include "tests/support/window_waits.hpp"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tavro {
namespace {

// A click or the space key turns the switch and says so through clicked(bool);
// setting it from code moves the knob without a click signal.
TEST(ToggleSwitch, TurnsByClickKeyAndCode) {
  ToggleSwitch toggle;
  QSignalSpy clicks(&toggle, &ToggleSwitch::clicked);
  EXPECT_FALSE(toggle.isChecked());
  EXPECT_EQ(toggle.knob_position(), 0);

  toggle.setChecked(true);
  EXPECT_EQ(toggle.knob_position(), 1);  // not shown yet: no slide
  EXPECT_EQ(clicks.count(), 0);

  toggle.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&toggle, window_event_patience_ms));
  QTest::mouseClick(&toggle, Qt::LeftButton, {}, toggle.rect().center());
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_FALSE(clicks.at(0).at(0).toBool());
  EXPECT_FALSE(toggle.isChecked());
  EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.knob_position() == 0; }, 1000));

  toggle.setFocus();
  QTest::keyClick(&toggle, Qt::Key_Space);
  ASSERT_EQ(clicks.count(), 2);
  EXPECT_TRUE(clicks.at(1).at(0).toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return toggle.knob_position() == 1; }, 1000));
}

}  // namespace
}  // namespace tavro

#include "base/service_registry.hpp"
#include "core/home_tab.hpp"
#include "core/node_chip.hpp"
#include "shell/tab_shell.hpp"
#include "tests/support/window_waits.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavro {
namespace {

// A window with a text field before the control under test, so the keyboard
// starts elsewhere and reaches the control with Tab as a user would.
class FocusHost {
 public:
  explicit FocusHost(std::unique_ptr<QWidget> content) {
    auto* column = new QVBoxLayout(&window_);
    field_ = new QLineEdit(&window_);
    column->addWidget(field_);
    content_ = content.release();
    content_->setParent(&window_);
    column->addWidget(content_, 1);
    window_.resize(800, 500);
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_, window_event_patience_ms));
    // Asked again while waiting: another program's window may take the focus
    // between the request and its arrival.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          if (!window_.isActiveWindow()) window_.activateWindow();
          return window_.isActiveWindow();
        },
        window_event_patience_ms));
    field_->setFocus();
  }

  // Presses Tab until `target` has the focus; false when it is never reached.
  bool tab_to(QWidget* target) {
    for (int i = 0; i < 12 && !target->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    return target->hasFocus();
  }

  QWidget* content() const { return content_; }

 private:
  QWidget window_;
  QLineEdit* field_ = nullptr;
  QWidget* content_ = nullptr;
};

int differing_pixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return count;
}

std::unique_ptr<QWidget> rail() {
  const auto page = [] { return std::make_unique<QLabel>(QStringLiteral("page")); };
  return std::make_unique<TabShell>(std::array<TabShell::PageBuilder, 3>{page, page, page});
}

struct FocusCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> build;
  const char* target;  // object name of the control, empty: the content itself
};

class KeyboardFocus : public testing::Test {
 protected:
  void TearDown() override { ServiceRegistry::instance().clear(); }
};

TEST_F(KeyboardFocus, TabReachesEachControlAndDrawsARing) {
  const FocusCase cases[] = {
      {"power button", [] { return std::make_unique<HomeTab>(nullptr); }, "power_button"},
      {"mode switch", [] { return std::make_unique<HomeTab>(nullptr); }, "mode_switch"},
      {"node chip", [] { return std::make_unique<NodeChip>(QStringLiteral("hk-1"), 120, false); }, ""},
      {"rail item", rail, "rail_item_1"},
  };
  for (const FocusCase& c : cases) {
    SCOPED_TRACE(c.name);
    FocusHost host(c.build());
    QWidget* target = *c.target ? host.content()->findChild<QWidget*>(QString::fromLatin1(c.target)) : host.content();
    ASSERT_NE(target, nullptr);
    const QImage unfocused = target->grab().toImage();
    ASSERT_TRUE(host.tab_to(target)) << "Tab never reaches it";
    const QImage focused = target->grab().toImage();
    // A ring of a few pixels around the control, not a stray pixel.
    EXPECT_GE(differing_pixels(unfocused, focused), 80);
  }
}

TEST_F(KeyboardFocus, SpaceChoosesTheFocusedChipAndRailItem) {
  FocusHost chip_host(std::make_unique<NodeChip>(QStringLiteral("hk-1"), 120, false));
  auto* chip = static_cast<NodeChip*>(chip_host.content());
  QSignalSpy tapped(chip, &NodeChip::tapped);
  ASSERT_TRUE(chip_host.tab_to(chip));
  QTest::keyClick(chip, Qt::Key_Space);
  ASSERT_EQ(tapped.size(), 1);
  EXPECT_EQ(tapped.first().first().toString(), QStringLiteral("hk-1"));

  FocusHost rail_host(rail());
  auto* shell = static_cast<TabShell*>(rail_host.content());
  auto* store = shell->findChild<QToolButton*>(QStringLiteral("rail_item_1"));
  ASSERT_TRUE(rail_host.tab_to(store));
  QTest::keyClick(store, Qt::Key_Space);
  EXPECT_EQ(shell->selected_index(), 1);
}

}  // namespace
}  // namespace tavro

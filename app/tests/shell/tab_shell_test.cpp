#include "base/service_registry.hpp"
#include "shell/tab_controller.hpp"
#include "shell/tab_shell.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using tavro::ServiceRegistry;
using tavro::TabController;
using tavro::TabShell;

const QColor kSelected = QColor::fromRgba(0xFF87CEEB);

// Builds labelled pages and counts how often each was built.
struct Pages {
  std::array<int, 3> built{};
  std::array<TabShell::PageBuilder, 3> builders() {
    std::array<TabShell::PageBuilder, 3> out;
    for (int i = 0; i < 3; ++i) {
      out[i] = [this, i] {
        ++built[i];
        auto page = std::make_unique<QLabel>(QStringLiteral("page %1").arg(i));
        page->setObjectName(QStringLiteral("page_%1").arg(i));
        return page;
      };
    }
    return out;
  }
};

QToolButton* item(TabShell& shell, int index) {
  return shell.findChild<QToolButton*>(QStringLiteral("rail_item_%1").arg(index));
}

void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TabShellTest, RailHasTheThreeTabsAndFollowsSelection) {
  Pages pages;
  TabShell shell(pages.builders());
  shell.show();
  const std::array<QString, 3> labels{QStringLiteral("首页"), QStringLiteral("商店"), QStringLiteral("我的")};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(item(shell, i), nullptr);
    EXPECT_EQ(item(shell, i)->text(), labels[i]);
    EXPECT_EQ(item(shell, i)->palette().color(QPalette::ButtonText) == kSelected, i == 0) << i;
  }
  EXPECT_EQ(shell.findChild<QWidget*>(QStringLiteral("rail"))->width(), 100);
  item(shell, 2)->click();
  EXPECT_EQ(shell.selected_index(), 2);
  EXPECT_EQ(item(shell, 2)->palette().color(QPalette::ButtonText), kSelected);
  EXPECT_NE(item(shell, 0)->palette().color(QPalette::ButtonText), kSelected);
}

TEST(TabShellTest, PageIsBuiltAnewEachTimeItsTabIsShown) {
  Pages pages;
  TabShell shell(pages.builders());
  shell.show();
  EXPECT_EQ(pages.built, (std::array<int, 3>{1, 0, 0}));
  QPointer<QWidget> home = shell.current_page();
  shell.select(1);
  settle();
  EXPECT_FALSE(home) << "a page out of view does not stay alive";
  shell.select(0);
  EXPECT_EQ(pages.built, (std::array<int, 3>{2, 1, 0}));
  EXPECT_EQ(shell.current_page()->objectName(), QStringLiteral("page_0"));

  int changes = 0;
  QObject::connect(&shell, &TabShell::selected_index_changed, [&changes] { ++changes; });
  shell.select(0);
  EXPECT_EQ(changes, 0) << "tapping the shown tab changes nothing";
  EXPECT_EQ(pages.built[0], 2);
}

TEST(TabShellTest, SwitchFromOutsideUpdatesRailAndPage) {
  Pages pages;
  TabShell shell(pages.builders());
  shell.show();
  auto* controller = ServiceRegistry::instance().find<TabController>();
  ASSERT_NE(controller, nullptr) << "the shown shell registers its controller";
  controller->move_to(1);
  EXPECT_EQ(shell.selected_index(), 1);
  EXPECT_EQ(item(shell, 1)->palette().color(QPalette::ButtonText), kSelected);
  EXPECT_EQ(shell.current_page()->objectName(), QStringLiteral("page_1"));
}

TEST(TabShellTest, SecondSignInsShellOwnsTheRegisteredController) {
  Pages first_pages;
  auto first = std::make_unique<TabShell>(first_pages.builders());
  first->show();
  QPointer<TabController> first_controller = first->tab_controller();
  first.reset();  // the sign-out replaces the shell
  settle();

  Pages second_pages;
  TabShell second(second_pages.builders());
  second.show();
  settle();
  auto* registered = ServiceRegistry::instance().find<TabController>();
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered, second.tab_controller());
  EXPECT_FALSE(first_controller) << "the dead shell's controller is dropped";
  registered->move_to(1);  // the subscription card's "购买订阅"
  EXPECT_EQ(second.selected_index(), 1);
  EXPECT_EQ(second_pages.built[1], 1);
}

QStringList* captured = nullptr;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (captured) captured->append(message);
}

TEST(TabShellTest, RailRebuildLogsTheCurrentMode) {
  Pages pages;
  TabShell shell(pages.builders());
  shell.show();
  shell.select(2);
  QStringList lines;
  captured = &lines;
  QLoggingCategory::setFilterRules(QStringLiteral("tavro.shell.debug=true"));
  auto* previous = qInstallMessageHandler(capture);
  shell.rebuild_rail(QStringLiteral("Rule"));
  shell.rebuild_rail(std::nullopt);
  shell.rebuild_rail(QString());
  qInstallMessageHandler(previous);
  captured = nullptr;
  EXPECT_EQ(lines, (QStringList{QStringLiteral("current mode: Rule"), QStringLiteral("current mode: Direct"),
                                QStringLiteral("current mode: Direct")}));
  ASSERT_NE(item(shell, 2), nullptr);
  EXPECT_EQ(item(shell, 2)->palette().color(QPalette::ButtonText), kSelected) << "the rebuilt rail keeps the selection";
  EXPECT_EQ(shell.findChildren<QToolButton*>().size(), 3);
}

}  // namespace

#pragma once

#include "shell/tab_controller.hpp"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tavro {



// The signed-in main screen: a rail of three tabs ("首页", "商店", "我的") beside
// the page of the selected tab. A page is built anew each time its tab is shown.
class TabShell : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int selected_index READ selected_index NOTIFY selected_index_changed)

 public:
  using PageBuilder = std::function<std::unique_ptr<QWidget>()>;

  // `pages`: home, store, personal centre, in tab order.
  explicit TabShell(std::array<PageBuilder, 3> pages, QWidget* parent = nullptr);
  ~TabShell() override;

  int selected_index() const { return selected_index_; }
  // The controller this shell made; null once the registry has dropped it.
  TabController* tab_controller() const { return tab_controller_; }
  QWidget* current_page() const { return current_page_; }

  // Rebuilds the rail; run when the core's general settings change. `mode` is
  // their mode, empty when there are no settings or they hold none.
  void rebuild_rail(const std::optional<QString>& mode);
  // A tap on the rail's item `index`.
  void select(int index);

  // Run once when the shell is first shown (the theme restore, after a zero delay).
  void set_on_start(std::function<void()> on_start) { on_start_ = std::move(on_start); }

 signals:
  void selected_index_changed(int index);
  void started();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  void show_page(int index);
  void fade_in(QWidget* page);
  void build_rail_items();
  void paint_items();

  std::array<PageBuilder, 3> pages_;
  int selected_index_ = 0;
  QPointer<TabController> tab_controller_;
  QWidget* rail_ = nullptr;
  QVBoxLayout* items_layout_ = nullptr;
  std::array<QToolButton*, 3> items_{};
  QStackedWidget* page_view_ = nullptr;
  QWidget* current_page_ = nullptr;
  std::function<void()> on_start_;
  bool started_ = false;
  QPoint drag_offset_;
  bool manual_drag_ = false;
};

}  // namespace tavro

#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tavro {

class CoreService;
class ToggleSwitch;
class TrafficSparkline;

// The first tab: rule or global mode, the power button that points the system
// proxy at the core, and the row that opens the node selection.
class HomeTab : public QWidget {
  Q_OBJECT

public:
  // `core` may be null (not signed in yet); the tab then shows its off state.
  explicit HomeTab(CoreService* core, QWidget* parent = nullptr);

  ToggleSwitch* mode_switch() const { return mode_switch_; }
  QLabel* mode_label() const { return mode_label_; }
  QToolButton* power_button() const { return power_; }
  QToolButton* node_row() const { return node_row_; }
  // "已连接 · node · 42 ms" or "未连接", and the current up and down rates.
  QLabel* status_line() const { return status_line_; }
  QLabel* rates() const { return rates_; }
  TrafficSparkline* sparkline() const { return sparkline_; }
  QWidget* node_selection() const { return node_selection_; }
  // Shows the node selection screen in place of the home page.
  void open_node_selection();

private:
  void rebuild();
  void show_rates();

  QPointer<CoreService> core_;
  QStackedWidget* pages_ = nullptr;
  ToggleSwitch* mode_switch_ = nullptr;
  QLabel* mode_label_ = nullptr;
  QToolButton* power_ = nullptr;
  QToolButton* node_row_ = nullptr;
  QLabel* status_line_ = nullptr;
  QLabel* rates_ = nullptr;
  TrafficSparkline* sparkline_ = nullptr;
  QPointer<QWidget> node_selection_;
  bool proxy_on_at_build_ = false;
};

}  // namespace tavro

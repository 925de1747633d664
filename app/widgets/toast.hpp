#pragma once

#include "base/qt_scheduler.hpp"

#include <QLabel>
#include <QString>

#include <chrono>

namespace tavro {

// A transient message drawn over the current screen. A new toast over the same
// window first removes the one still showing.
class Toast : public QLabel {
  Q_OBJECT

 public:
  // Goes after its duration on `scheduler`'s time.
  Toast(QWidget* window, const QString& text, Scheduler& scheduler);

  // ceil(min(0.8 + 0.06 x characters, 5)) seconds: from one to five seconds.
  static std::chrono::milliseconds duration_for(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();

  Scheduler::Call close_;
};

// The main window the screens live in, or the active window when there is none.
QWidget* current_window();

// Shows `text` over `window`, or over the current window when none is given.
// Answers the toast (owned by its window), or null when there is no window.
Toast* show_toast(const QString& text, QWidget* window = nullptr,
                  Scheduler& scheduler = system_scheduler());

}  // namespace tavro

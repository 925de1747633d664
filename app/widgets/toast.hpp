#pragma once

#include <QLabel>
#include <QString>

#include <chrono>
#include <functional>

namespace tavro {

// A transient message drawn over the current screen. A new toast over the same
// window first removes the one still showing.
class Toast : public QLabel {
  Q_OBJECT

 public:
  // Runs `done` after `delay`; tests pass a fake to move time by hand.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, QObject* context, std::function<void()> done)>;

  Toast(QWidget* window, const QString& text, const Scheduler& scheduler);

  // ceil(min(0.8 + 0.06 x characters, 5)) seconds: from one to five seconds.
  static std::chrono::milliseconds duration_for(const QString& text);
  static Scheduler default_scheduler();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
};

// The main window the screens live in, or the active window when there is none.
QWidget* current_window();

// Shows `text` over `window`, or over the current window when none is given.
// Answers the toast (owned by its window), or null when there is no window.
Toast* show_toast(const QString& text, QWidget* window = nullptr,
                  const Toast::Scheduler& scheduler = Toast::default_scheduler());

}  // namespace tavro

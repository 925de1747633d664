#pragma once

#include <QWidget>

namespace tavro {

// The modal "加载中..." overlay: dims the window and blocks its input while a
// longer operation runs. One per window; opening it twice keeps one.
class LoadingDialog : public QWidget {
  Q_OBJECT

 public:
  // Opens the overlay over `window` (the current window when null).
  static LoadingDialog* open_over(QWidget* window = nullptr);
  // Closes the overlay of `window` (the current window when null), if one is open.
  static void close_over(QWidget* window = nullptr);
  static LoadingDialog* of(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit LoadingDialog(QWidget* window);
};

}  // namespace tavro

#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tavro {

// Sizes, shows and moves the one window. Registered so the sign-in and the
// sign-out can resize it.
class WindowControl : public QObject {
  Q_OBJECT

 public:
  static constexpr QSize signed_in_size{800, 500};
  static constexpr QSize signed_out_size{400, 600};

  explicit WindowControl(QWidget* window, QObject* parent = nullptr);

  // The start: leave full screen, maximised and minimised states, size by the
  // sign-in answer, centre, then show and activate; `show` false leaves it
  // hidden (a start at login, in the tray).
  QCoro::Task<void> set_up(bool signed_in, bool show = true);
  // Minimum first so the window can grow, then the size, then centre.
  void after_sign_in();
  // Minimum first so the window can shrink; it stays where it stands.
  void after_sign_out();
  void show_window();
  void hide_window();
  // Hands the window to the window manager to move with the pointer, as
  // dragging its title bar would. False when the platform cannot.
  bool start_drag();

  QWidget* window() const { return window_; }

 private:
  void centre();

  QPointer<QWidget> window_;
};

}  // namespace tavro

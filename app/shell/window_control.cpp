#include "shell/window_control.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace tavro {

WindowControl::WindowControl(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

QCoro::Task<void> WindowControl::set_up(bool signed_in, bool show) {
  const QSize size = signed_in ? signed_in_size : signed_out_size;
  // Ready to show: the start-up's own turn of the event loop has finished.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!window_) co_return;
  window_->setWindowState(window_->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  window_->resize(size);
  centre();
  window_->setMinimumSize(size);
  if (show) show_window();
}

void WindowControl::after_sign_in() {
  if (!window_) return;
  window_->setMinimumSize(signed_in_size);
  window_->resize(signed_in_size);
  centre();
}

void WindowControl::after_sign_out() {
  if (!window_) return;
  window_->setMinimumSize(signed_out_size);
  window_->resize(signed_out_size);
}

void WindowControl::show_window() {
  if (!window_) return;
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void WindowControl::hide_window() {
  if (window_) window_->hide();
}

bool WindowControl::start_drag() {
  if (!window_ || window_->isFullScreen()) return false;
  QWindow* handle = window_->windowHandle();
  return handle && handle->startSystemMove();
}

void WindowControl::centre() {
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window_->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window_->move(frame.topLeft());
}

}  // namespace tavro

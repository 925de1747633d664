#include "widgets/toast.hpp"

#include <QApplication>
#include <QEvent>

#include <algorithm>

namespace tavro {

Toast::Toast(QWidget* window, const QString& text, Scheduler& scheduler) : QLabel(text, window) {
  setObjectName(QStringLiteral("toast"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_StyledBackground);
  setWordWrap(true);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(QStringLiteral(
      "QLabel#toast { color: white; font-size: 16px; background: rgba(33, 33, 33, 220);"
      " border-radius: 10px; padding: 10px 18px; }"));
  window->installEventFilter(this);
  place();
  show();
  raise();
  close_ = scheduler.after(duration_for(text), [this] { deleteLater(); });
}

std::chrono::milliseconds Toast::duration_for(const QString& text) {
  // In hundredths of a second, so whole values such as 2.00 s stay exact.
  const qsizetype hundredths = std::min<qsizetype>(80 + 6 * text.size(), 500);
  return std::chrono::seconds((hundredths + 99) / 100);
}

bool Toast::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) place();
  return QLabel::eventFilter(watched, event);
}

void Toast::place() {
  const QWidget* window = parentWidget();
  const int max_width = std::max(120, window->width() * 3 / 4);
  setMaximumWidth(max_width);
  adjustSize();
  const QSize size = sizeHint().boundedTo(QSize(max_width, window->height()));
  resize(size);
  move((window->width() - size.width()) / 2, window->height() - size.height() - window->height() / 8);
}

QWidget* current_window() {
  // The screens live in the one main window; other windows (panel pages,
  // dialogs) are not where the core's messages belong.
  const auto windows = QApplication::topLevelWidgets();
  QWidget* hidden_root = nullptr;
  for (QWidget* window : windows) {
    if (window->objectName() != u"root_view") continue;
    if (window->isVisible()) return window;
    hidden_root = window;
  }
  return hidden_root ? hidden_root : QApplication::activeWindow();
}

Toast* show_toast(const QString& text, QWidget* window, Scheduler& scheduler) {
  if (!window) window = current_window();
  if (!window) return nullptr;
  window = window->window();
  for (Toast* old : window->findChildren<Toast*>(Qt::FindDirectChildrenOnly)) {
    old->hide();
    old->deleteLater();
  }
  return new Toast(window, text, scheduler);
}

}  // namespace tavro

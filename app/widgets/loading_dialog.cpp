#include "widgets/loading_dialog.hpp"

#include "base/text_lookup.hpp"
#include "widgets/progress_ring.hpp"
#include "widgets/toast.hpp"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace tavro {

LoadingDialog::LoadingDialog(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("loading_dialog"));
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral(
      "QWidget#loading_dialog { background: rgba(0, 0, 0, 90); }"
      "QFrame#loading_card { background: palette(window); border-radius: 12px; }"));
  auto* outer = new QVBoxLayout(this);
  auto* card = new QFrame(this);
  card->setObjectName(QStringLiteral("loading_card"));
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(32, 24, 32, 20);
  inner->setSpacing(14);
  inner->addWidget(new ProgressRing(card, 36), 0, Qt::AlignHCenter);
  auto* text = new QLabel(lookup(QStringLiteral("加载中...")), card);
  text->setObjectName(QStringLiteral("loading_text"));
  inner->addWidget(text, 0, Qt::AlignHCenter);
  outer->addWidget(card, 0, Qt::AlignCenter);
  window->installEventFilter(this);
  setGeometry(window->rect());
  show();
  raise();
  // A message shown while loading stays readable above the shade.
  for (Toast* toast : window->findChildren<Toast*>(Qt::FindDirectChildrenOnly)) toast->raise();
  setFocus();
}

LoadingDialog* LoadingDialog::of(QWidget* window) {
  if (!window) return nullptr;
  return window->window()->findChild<LoadingDialog*>(QString(), Qt::FindDirectChildrenOnly);
}

LoadingDialog* LoadingDialog::open_over(QWidget* window) {
  if (!window) window = current_window();
  if (!window) return nullptr;
  window = window->window();
  if (auto* open = of(window)) return open;
  return new LoadingDialog(window);
}

void LoadingDialog::close_over(QWidget* window) {
  if (!window) window = current_window();
  if (auto* open = of(window)) {
    open->hide();
    open->deleteLater();
  }
}

bool LoadingDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro

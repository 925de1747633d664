#include "shell/tab_shell.hpp"

#include "base/log_categories.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "shell/tab_controller.hpp"
#include "shell/window_control.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/screen_style.hpp"

#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavro {

namespace {

struct RailItem {
  const char* label;
  const char* icon;
};

constexpr std::array<RailItem, 3> kItems{
    RailItem{"首页", ":/assets/images/custom/index.svg"},
    RailItem{"商店", ":/assets/images/custom/shop.svg"},
    RailItem{"我的", ":/assets/images/custom/my2.svg"},
};

const QColor kSelected = QColor::fromRgba(0xFF87CEEB);
constexpr int kRailWidth = 100;
constexpr int kItemIcon = 30;
constexpr int kSwitchMs = 300;

}  // namespace

TabShell::TabShell(std::array<PageBuilder, 3> pages, QWidget* parent) : QWidget(parent), pages_(std::move(pages)) {
  setObjectName(QStringLiteral("tab_shell"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  rail_ = new QWidget(this);
  rail_->setObjectName(QStringLiteral("rail"));
  rail_->setFixedWidth(kRailWidth);
  rail_->setAutoFillBackground(true);
  rail_->setBackgroundRole(QPalette::Base);
  rail_->installEventFilter(this);
  auto* column = new QVBoxLayout(rail_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QLabel(rail_);
  header->setObjectName(QStringLiteral("rail_header"));
  header->setPixmap(svg_pixmap(QStringLiteral(":/assets/images/app_icon.svg"), 20));
  header->setFixedSize(20 + 24, 20 + 24);
  header->setAlignment(Qt::AlignCenter);
#if defined(Q_OS_MACOS)
  // Room for the window's title-bar buttons drawn over the content.
  column->addSpacing(25);
#endif
  column->addWidget(header, 0, Qt::AlignHCenter);

  auto* items = new QWidget(rail_);
  items_layout_ = new QVBoxLayout(items);
  items_layout_->setContentsMargins(0, 0, 0, 0);
  items_layout_->setSpacing(0);
  column->addWidget(items, 2);
  column->addStretch(1);
  build_rail_items();

  page_view_ = new QStackedWidget(this);
  page_view_->setObjectName(QStringLiteral("page_view"));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  row->addWidget(rail_);
  row->addWidget(divider);
  row->addWidget(page_view_, 1);
  show_page(0);
}

TabShell::~TabShell() = default;

void TabShell::build_rail_items() {
  for (QToolButton*& item : items_) {
    delete item;
    item = nullptr;
  }
  items_layout_->addStretch(1);
  for (int i = 0; i < 3; ++i) {
    auto* item = new QToolButton(items_layout_->parentWidget());
    item->setObjectName(QStringLiteral("rail_item_%1").arg(i));
    item->setText(lookup(QString::fromUtf8(kItems[i].label)));
    item->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    item->setAutoRaise(true);
    item->setCursor(Qt::PointingHandCursor);
    item->setIconSize(QSize(kItemIcon, kItemIcon));
    item->setFixedSize(kRailWidth - 16, kRailWidth - 16);
    item->setStyleSheet(screen_style::focus_ring(QStringLiteral("QToolButton"), 8));
    connect(item, &QToolButton::clicked, this, [this, i] { select(i); });
    items_layout_->addWidget(item, 0, Qt::AlignHCenter);
    items_[i] = item;
  }
  items_layout_->addStretch(1);
  paint_items();
}

void TabShell::paint_items() {
  for (int i = 0; i < 3; ++i) {
    QToolButton* item = items_[i];
    const bool selected = i == selected_index_;
    const QString path = QString::fromLatin1(kItems[i].icon);
    item->setIcon(QIcon(selected ? svg_pixmap(path, kItemIcon, kSelected) : svg_pixmap(path, kItemIcon)));
    QPalette palette;
    if (selected) palette.setColor(QPalette::ButtonText, kSelected);
    item->setPalette(palette);
    QFont font = item->font();
    font.setBold(selected);
    item->setFont(font);
  }
}

void TabShell::rebuild_rail(const std::optional<QString>& mode) {
  const QString shown = mode && !mode->isEmpty() ? *mode : QStringLiteral("Direct");
  qCDebug(lc_shell).noquote() << "current mode: " + shown;
  // Drop the stretches with the items; build_rail_items adds both again.
  while (QLayoutItem* item = items_layout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      for (QToolButton*& known : items_) {
        if (known == widget) known = nullptr;
      }
      delete widget;
    }
    delete item;
  }
  build_rail_items();
}

void TabShell::select(int index) {
  if (index < 0 || index >= 3 || index == selected_index_) return;
  selected_index_ = index;
  paint_items();
  emit selected_index_changed(selected_index_);
  if (tab_controller_) {
    tab_controller_->move_to(index);
  } else {
    show_page(index);
  }
}

void TabShell::show_page(int index) {
  if (current_page_) {
    page_view_->removeWidget(current_page_);
    current_page_->deleteLater();
    current_page_ = nullptr;
  }
  std::unique_ptr<QWidget> page = pages_[index] ? pages_[index]() : nullptr;
  if (!page) page = std::make_unique<QWidget>();
  current_page_ = page.release();
  page_view_->addWidget(current_page_);
  page_view_->setCurrentWidget(current_page_);
  if (isVisible()) fade_in(current_page_);
}

void TabShell::fade_in(QWidget* page) {
  auto* effect = new QGraphicsOpacityEffect(page);
  page->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", page);
  fade->setDuration(kSwitchMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  // The standard ease: a cubic through (0.25, 0.1) and (0.25, 1.0).
  QEasingCurve ease(QEasingCurve::BezierSpline);
  ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  fade->setEasingCurve(ease);
  // A lasting effect would render the page through an off-screen buffer.
  connect(fade, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void TabShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) start();
}

void TabShell::start() {
  started_ = true;
  if (on_start_) QTimer::singleShot(0, this, on_start_);
  auto controller = std::make_unique<TabController>(3);
  tab_controller_ = controller.get();
  connect(tab_controller_, &TabController::index_changed, this, [this](int index) {
    if (index != selected_index_) {
      selected_index_ = index;
      paint_items();
      emit selected_index_changed(selected_index_);
    }
    show_page(index);
  });
  // A shell from an earlier sign-in may still be registered; the shown one must
  // answer the other screens' page switches.
  ServiceRegistry::instance().add<TabController>(std::move(controller));
  emit started();
}

bool TabShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched != rail_) return QWidget::eventFilter(watched, event);
  // Only mouse events may be read as one; the rail also sees child and paint events.
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return QWidget::eventFilter(watched, event);
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  switch (type) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) break;
      if (auto* control = ServiceRegistry::instance().find<WindowControl>(); control && control->start_drag()) {
        return true;
      }
      manual_drag_ = !window()->isFullScreen();
      drag_offset_ = mouse->globalPosition().toPoint() - window()->frameGeometry().topLeft();
      return true;
    case QEvent::MouseMove:
      if (manual_drag_ && (mouse->buttons() & Qt::LeftButton)) {
        window()->move(mouse->globalPosition().toPoint() - drag_offset_);
        return true;
      }
      break;
    case QEvent::MouseButtonRelease:
      manual_drag_ = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavro

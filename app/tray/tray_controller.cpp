/*
 * Owns the tray icon and its menu, and the orderly way out of the process. Clicks on the icon show
 * the window or open the menu; the exit item, and a window close while no tray host runs, both
 * lead to exit(), which hides the window, awaits the core's shutdown and then ends the event loop.
 * The core may be set before or after set_up(), since it is remembered and handed to the TrayMenu
 * once that exists.
 */
#include "tray/tray_controller.hpp"

#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "shell/root_view.hpp"
#include "shell/window_control.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

namespace tavro {

TrayController::TrayController(WindowControl& window, Actions actions, QObject* parent)
    : QObject(parent), window_(window), actions_(std::move(actions)) {
  // Fill in the defaults once, so later calls need no check for an empty function.
  if (!actions_.exit_process) actions_.exit_process = [](int status) { QCoreApplication::exit(status); };
  if (!actions_.held_modifiers) actions_.held_modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (auto* root = qobject_cast<RootView*>(window_.window())) {
    connect(root, &RootView::close_requested, this, &TrayController::on_window_closed);
    connect(root, &RootView::language_changed, this, &TrayController::apply_texts);
  }
}

// Defined here because the header only forward-declares QMenu, and deleting it through unique_ptr
// needs the full type.
TrayController::~TrayController() = default;

QCoro::Task<void> TrayController::set_up() {
  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/assets/images/app_tray.png")));
  icon_->setToolTip(QStringLiteral("Tavro Pro"));

  menu_ = std::make_unique<QMenu>();
  // The exit item is added first because TrayMenu inserts its own entries in front of it. Its text
  // stays empty until apply_texts() finds it by object name.
  QAction* exit_item = menu_->addAction(QString());
  exit_item->setObjectName(QStringLiteral("exit"));
  exit_item->setData(QStringLiteral("exit"));
  connect(exit_item, &QAction::triggered, this, [this] { exit(); });
  TrayMenu::Actions controls = actions_.controls;
  if (!controls.show_window) controls.show_window = [this] { window_.show_window(); };
  controls_ = std::make_unique<TrayMenu>(*menu_, exit_item, icon_.get(), std::move(controls));
  controls_->set_core(core_);
  qCDebug(lc_shell) << "init tray..";
  apply_texts();
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this, &TrayController::activate);

  if (close_exits()) qCWarning(lc_shell) << "no system tray host is running; closing the window will quit Tavro Pro";
  icon_->show();
  co_return;
}

void TrayController::apply_texts() {
  // The language can change before set_up() has built the menu.
  if (!menu_) return;
  for (QAction* action : menu_->actions()) {
    if (action->objectName() == u"exit") action->setText(lookup(QStringLiteral("退出")));
  }
}

void TrayController::activate(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      if (actions_.held_modifiers() & Qt::ControlModifier) {
        menu_->popup(QCursor::pos());
      } else {
        window_.show_window();
      }
      break;
    case QSystemTrayIcon::Context:
      // The desktop opens the context menu itself on most hosts; make sure it shows.
      if (!menu_->isVisible()) menu_->popup(QCursor::pos());
      break;
    default:
      break;
  }
}

QCoro::Task<bool> TrayController::exit() {
  if (exiting_) co_return false;
  exiting_ = true;
  // The controller may be destroyed while the core closes, so members are touched after the await
  // only if this pointer still holds.
  QPointer<TrayController> self(this);
  window_.hide_window();
  // An if, not "?:": GCC 12 runs a co_await in an unchosen branch too.
  bool closed = true;
  if (actions_.close_core) closed = co_await actions_.close_core();
  if (!self) co_return false;
  // Cleared before the result is judged, so that a failed close can be tried again.
  exiting_ = false;
  if (!closed) {
    qCWarning(lc_shell) << "the core did not close; Tavro Pro keeps running";
    co_return false;
  }
  actions_.exit_process(0);
  co_return true;
}

void TrayController::set_core(CoreService* core) {
  core_ = core;
  if (controls_) controls_->set_core(core);
}

bool TrayController::close_exits() const {
  // Asked at each close: a tray host may start or stop while the client runs.
  return !QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayController::on_window_closed() {
  if (exiting_ || !close_exits()) return;
  qCInfo(lc_shell) << "window closed without a tray host to bring it back; quitting";
  // The returned task may be dropped: a QCoro task starts at once and runs on without its handle.
  exit();
}

}  // namespace tavro

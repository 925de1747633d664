#include "wiring/desktop_shell.hpp"

#include "base/app_info.hpp"
#include "base/fixed_settings.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "core/home_tab.hpp"
#include "shell/theme_controller.hpp"
#include "shell/update_check.hpp"
#include "shell/window_control.hpp"
#include "tray/tray_controller.hpp"

#include <QLabel>
#include <QShortcut>
#include <QSystemTrayIcon>

namespace tavro {

DesktopShell::DesktopShell(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {}

DesktopShell::~DesktopShell() = default;

std::unique_ptr<QWidget> DesktopShell::build_tab_shell() {
  auto shell = std::make_unique<TabShell>(setup_.pages);
  shell->set_on_start([] {
    if (auto* theme = ServiceRegistry::instance().find<ThemeController>()) theme->restore();
  });
  if (setup_.on_tab_shell) setup_.on_tab_shell(*shell);
  // A new tab shell follows a sign-in, which brought a new core.
  if (tray_) tray_->set_core(ServiceRegistry::instance().find<CoreService>());
  return shell;
}

QCoro::Task<bool> DesktopShell::show_root_view() {
  auto& registry = ServiceRegistry::instance();
  if (const auto* settings = registry.find<FixedSettings>()) {
    registry.add(std::make_unique<UpdateCheck>(
        UpdateCheck::endpoints_for(settings->version_urls(), settings->bootstrap_token(), AppInfo::platform_name()),
        AppInfo::version()));
  }

  // The sign-in answer is worked out once; the window set-up reuses it.
  auto is_signed_in = setup_.is_signed_in;
  bool answer = false;
  if (is_signed_in) answer = co_await is_signed_in();
  signed_in_ = answer;

  root_ = std::make_unique<RootView>(
      RootView::Screens{[answer]() -> QCoro::Task<bool> { co_return answer; }, [this] { return build_tab_shell(); },
                        setup_.sign_in_screen},
      PreferencesStore::instance());
  window_ = &registry.add(std::make_unique<WindowControl>(root_.get()));
  co_await root_->start();
  co_return true;
}

QCoro::Task<bool> DesktopShell::start_window_and_tray() {
  if (!root_ || !window_) co_return false;
  // Started at login: the window waits in the tray, unless there is no tray to
  // bring it back from or the user must sign in first.
  const auto* settings = ServiceRegistry::instance().find<FixedSettings>();
  const bool hidden = settings && settings->rest().contains(QStringLiteral("--hidden")) && signed_in_ &&
                      QSystemTrayIcon::isSystemTrayAvailable();
  window_->set_up(signed_in_, !hidden);
  TrayController::Actions actions{setup_.close_core, {}, {}};
  actions.controls.open_node_selection = [this] { open_node_selection(); };
  actions.controls.open_settings = setup_.open_settings;
  tray_ = std::make_unique<TrayController>(*window_, std::move(actions));
  tray_->set_core(ServiceRegistry::instance().find<CoreService>());
  tray_->set_up();
  // Ctrl+Q from any of the program's windows leaves as the tray's exit does:
  // the core closes (and the system proxy is cleared) before the process ends.
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), root_.get());
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, tray_.get(), [tray = tray_.get()] { tray->exit(); });
  co_return true;
}

std::unique_ptr<QWidget> DesktopShell::placeholder(const QString& title) {
  auto screen = std::make_unique<QLabel>(lookup(title));
  screen->setAlignment(Qt::AlignCenter);
  QFont font = screen->font();
  font.setPointSizeF(font.pointSizeF() * 1.6);
  screen->setFont(font);
  return screen;
}

void DesktopShell::open_node_selection() {
  if (!window_ || !root_) return;
  window_->show_window();
  auto* tab_shell = root_->findChild<TabShell*>();
  if (!tab_shell) return;
  tab_shell->select(0);
  if (auto* home = qobject_cast<HomeTab*>(tab_shell->current_page())) home->open_node_selection();
}

void DesktopShell::reopen() {
  if (window_) window_->show_window();
}

}  // namespace tavro

/*
 * Builds the sign-in, store and personal centre screens and opens the connections window, wiring
 * each to services found in the registry. The screens receive their behaviour as lambdas that hold
 * a pointer to the registry and look a service up again when called, so one registered after the
 * screen was built is still found. The registry must therefore outlive the screens. Without the
 * account service, the sign-in and personal centre builders return an empty label instead.
 */
#include "wiring/screen_builders.hpp"

#include "core/connections_window.hpp"
#include "core/controller_client.hpp"
#include "core/core_service.hpp"
#include "core/prepare_core.hpp"
#include "core/sign_out.hpp"

#include "base/fixed_settings.hpp"
#include "base/is_desktop.hpp"
#include "base/log_categories.hpp"
#include "base/log_sink.hpp"
#include "base/service_registry.hpp"
#include "panel/account_service.hpp"
#include "panel/panel_connection.hpp"
#include "panel/plans_service.hpp"
#include "screens/avatar_loader.hpp"
#include "screens/panel_page_opener.hpp"
#include "screens/personal_centre_screen.hpp"
#include "screens/settings_screen.hpp"
#include "screens/sign_in_screen.hpp"
#include "screens/store_screen.hpp"
#include "shell/root_view.hpp"
#include "shell/update_check.hpp"
#include "shell/window_control.hpp"
#include "widgets/toast.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>

namespace tavro {

namespace {

// Takes a pointer so that the coroutine frame keeps its own copy and does not depend on the
// calling lambda after a suspension. No panel connection gives an empty answer.
QCoro::Task<std::optional<QString>> find_base_url(ServiceRegistry* registry) {
  auto* connection = registry->find<PanelConnection>();
  if (connection == nullptr) {
    co_return std::nullopt;
  }
  co_return co_await connection->discovery().find_panel_base_url();
}

// The sign-in form stays after a failed core start: give it back its own size.
QCoro::Task<std::optional<QString>> prepare_core_or_restore_window(ServiceRegistry* registry) {
  auto error = co_await prepare_core(*registry);
  if (error) {
    if (auto* window = registry->find<WindowControl>()) window->after_sign_out();
  }
  co_return error;
}

// The caller still gets a widget to show, never null; the log line tells which service was absent.
std::unique_ptr<QWidget> missing_service(const char* name) {
  qCCritical(lc_screens) << "screen cannot be built without" << name;
  return std::make_unique<QLabel>();
}

}  // namespace

PanelLinks panel_links(ServiceRegistry& registry) {
  return PanelLinks{
      [registry = &registry] { return find_base_url(registry); },
      [registry = &registry](const QString& address) {
        // Read at each opening, so the page gets the token current at that moment. Without an
        // account service it stays empty and the page is still tried.
        std::optional<QString> token;
        if (auto* account = registry->find<AccountService>()) {
          token = account->current_token();
        }
        if (!PanelPageOpener::open(address, token).opened) {
          show_toast(page_unavailable_text());
        }
      },
  };
}

std::unique_ptr<QWidget> build_sign_in_screen(ServiceRegistry& registry) {
  auto* account = registry.find<AccountService>();
  if (account == nullptr) {
    return missing_service("AccountService");
  }
  // Filled by position: the order of these lambdas must match the order in which the environment
  // declares its members.
  SignInScreen::Environment environment{
      [registry = &registry] { return find_base_url(registry); },
      [](const QUrl& address) { QDesktopServices::openUrl(address); },
      [registry = &registry](QWidget* screen) {
        if (auto* update_check = registry->find<UpdateCheck>()) {
          update_check->run_update_check(screen, true);
        }
      },
      [registry = &registry] {
        if (auto* window = registry->find<WindowControl>()) {
          window->after_sign_in();
        }
      },
      [registry = &registry] { return prepare_core_or_restore_window(registry); },
      [registry = &registry]() -> QCoro::Task<> {
        if (auto* plans = registry->find<PlansService>()) {
          co_await plans->initialise();
        }
      },
      [] {
        if (auto* root = RootView::find()) {
          root->show_signed_in();
        }
      },
  };
  return std::make_unique<SignInScreen>(*account, std::move(environment));
}

std::unique_ptr<QWidget> build_store_screen(ServiceRegistry& registry) {
  auto screen = std::make_unique<StoreScreen>(panel_links(registry));
  if (auto* plans = registry.find<PlansService>()) {
    StoreScreen* store = screen.get();
    // The screen is the connection's context, so destroying it ends the connection and the
    // captured pointer is not used afterwards.
    QObject::connect(plans, &PlansService::plans_changed, store,
                     [store, plans] { store->set_plans(plans->plans()); });
    // Plans loaded before the connection was made sent their signal too early for this screen, so
    // they are handed over now.
    store->set_plans(plans->plans());
  }
  return screen;
}

std::unique_ptr<QWidget> build_personal_centre_screen(ServiceRegistry& registry) {
  auto* account = registry.find<AccountService>();
  if (account == nullptr) {
    return missing_service("AccountService");
  }
  auto* avatars = registry.find<AvatarLoader>();
  if (avatars == nullptr) {
    // Created by the first personal centre that needs it and owned by the registry, so screens
    // built later share the same loader.
    avatars = &registry.add(std::make_unique<AvatarLoader>());
  }
  const auto* settings = registry.find<FixedSettings>();
  PersonalCentreScreen::Environment environment{
      panel_links(registry),
      avatars,
      settings != nullptr ? settings->avatar_url() : QString(),
      is_desktop(),
      [registry = &registry]() -> QCoro::Task<> { co_await sign_out(*registry); },
      [registry = &registry] {
        if (auto* window = registry->find<WindowControl>()) {
          window->after_sign_out();
        }
        if (auto* root = RootView::find()) {
          root->show_signed_out();
        }
      },
      [registry = &registry] { SettingsScreen::open(*registry); },
  };
  return std::make_unique<PersonalCentreScreen>(*account, std::move(environment));
}

// Reuses an open window only when both its object name and its type match; otherwise builds a new
// one.
QWidget* open_connections_window(ServiceRegistry& registry) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == u"connections_window" && qobject_cast<ConnectionsWindow*>(window) != nullptr) {
      // A plain show() would leave a minimised window minimised.
      if (window->isMinimized()) window->showNormal();
      window->show();
      window->raise();
      window->activateWindow();
      return window;
    }
  }
  ConnectionsWindow::Sources sources;
  // Without a core service the window gets the application log alone.
  if (auto* core = registry.find<CoreService>()) {
    sources.controller = &ControllerClient::instance();
    // Before the core's first start its home is not known: no engine log yet.
    if (core->home_dir().isAbsolute()) sources.core_log = core->home_dir().filePath(QStringLiteral("logs/core.log"));
  }
  sources.app_log = LogSink::default_file_path();
  auto* window = new ConnectionsWindow(std::move(sources));
  // The window has no parent, so closing it must free it. If that happens before the program
  // quits, the connection below goes with it and the window is not deleted twice.
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Its requests must end before the controller client does.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, window, [window] { delete window; });
  window->show();
  return window;
}

}  // namespace tavro

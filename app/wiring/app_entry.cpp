#include "wiring/app_entry.hpp"

#include "core/core_service.hpp"
#include "core/core_shell_hooks.hpp"
#include "core/home_tab.hpp"
#include "core/stale_system_proxy.hpp"
#include "panel/account_service.hpp"
#include "panel/panel_connection.hpp"
#include "panel/plans_service.hpp"
#include "platform/system_proxy.hpp"
#include "screens/settings_screen.hpp"
#include "wiring/screen_builders.hpp"

#include "base/app_info.hpp"
#include "base/fixed_settings.hpp"
#include "base/is_desktop.hpp"
#include "base/log_categories.hpp"
#include "base/log_sink.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "shell/launch_at_login_service.hpp"
#include "shell/notification_service.hpp"
#include "shell/single_instance.hpp"
#include "shell/start_up_error_box.hpp"
#include "shell/termination_signals.hpp"
#include "shell/theme_controller.hpp"
#include "wiring/desktop_shell.hpp"
#include "wiring/start_up_sequence.hpp"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

#include <memory>

namespace tavro {

namespace {

// What the steps learn on the way and later steps or conditions read.
struct StartUpState {
  bool signed_in = false;
  QString failure_reason;  // what a failed step said, for the error window
};

// The start-up order: each later service is one line here.
StartUpSequence start_up_steps(StartUpState& state, DesktopShell& shell) {
  StartUpSequence sequence;
  sequence.add({QStringLiteral("PreferencesStore"), {}, [] { return PreferencesStore::instance().load(); }});
  // First, before any step that waits on the panel: a proxy setting left by a
  // killed run points at a dead port and would cut the user off meanwhile.
  sequence.add({QStringLiteral("Stale system proxy"), is_desktop, []() -> QCoro::Task<bool> {
                  const std::unique_ptr<SystemProxy> proxy = SystemProxy::create();
                  co_await StaleSystemProxy::clear(PreferencesStore::instance(), *proxy);
                  co_return true;  // a failed clear is logged; the start goes on
                }});
  sequence.add(service_step<NotificationService>(
      QStringLiteral("NotificationService"), [] { return NotificationService::create(NotificationService::system_backend()); }));
  sequence.add(service_step<PanelConnection>(QStringLiteral("PanelConnection"), []() -> QCoro::Task<std::unique_ptr<PanelConnection>> {
    const auto* settings = ServiceRegistry::instance().find<FixedSettings>();
    co_return std::make_unique<PanelConnection>(settings->bootstrap_urls(), settings->bootstrap_token());
  }));
  sequence.add(service_step<AccountService>(QStringLiteral("AccountService"), [] {
    return AccountService::create(PreferencesStore::instance(), *ServiceRegistry::instance().find<PanelConnection>());
  }));
  sequence.add({QStringLiteral("is_signed_in"), {}, [&state]() -> QCoro::Task<bool> {
    state.signed_in = co_await ServiceRegistry::instance().find<AccountService>()->is_signed_in();
    co_return true;
  }});
  sequence.add(service_step<CoreService>(
      QStringLiteral("CoreService"),
      [&state]() -> QCoro::Task<std::unique_ptr<CoreService>> {
        auto core = co_await CoreService::create(CoreService::default_options(), &state.failure_reason);
        if (core) connect_core_to_window(*core);
        co_return core;
      },
      [&state] { return state.signed_in; }));
  sequence.add(service_step<PlansService>(QStringLiteral("PlansService"), [] {
    auto& registry = ServiceRegistry::instance();
    return PlansService::create(*registry.find<PanelConnection>(), registry);
  }));
  sequence.add(service_step<LaunchAtLoginService>(
      QStringLiteral("LaunchAtLoginService"),
      [] { return LaunchAtLoginService::create(LaunchAtLoginService::system_facility()); }, is_desktop));
  sequence.add({QStringLiteral("ThemeController"), {}, []() -> QCoro::Task<bool> {
                  ServiceRegistry::instance().add(std::make_unique<ThemeController>(PreferencesStore::instance()));
                  co_return true;
                }});
  sequence.add({QStringLiteral("RootView"), {}, [&shell] { return shell.show_root_view(); }});
  sequence.add({QStringLiteral("Window and tray"), is_desktop, [&shell] { return shell.start_window_and_tray(); }});
  return sequence;
}

QCoro::Task<> start(const StartUpSequence& sequence, const StartUpState& state, std::unique_ptr<QMessageBox>& error_box) {
  const auto result = co_await sequence.run();
  if (result.ok) {
    qCInfo(lc_shell) << "Start-up finished";
    co_return;
  }
  error_box = make_start_up_error_box(result.failed_step, state.failure_reason, &PreferencesStore::instance());
  QObject::connect(error_box.get(), &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
  error_box->show();
}

QCoro::Task<> exit_close(CoreService* core, bool* done) {
  co_await core->close_for_exit();
  *done = true;
}

// Not QCoro::waitFor: a quit() on the way (the tray's exit path, run when the
// window closes without a tray host) ends every running event loop, and
// waitFor then hands back a result that was never set.
void run_exit_close(CoreService& core) {
  bool done = false;
  const QCoro::Task<> closing = exit_close(&core, &done);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool has_display() {
#if defined(Q_OS_LINUX)
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
  return true;
#endif
}

}  // namespace

bool is_title_bar_process(const QStringList& arguments) {
  if (arguments.size() < 2 || arguments[0] != u"web_view_title_bar") return false;
  bool number = false;
  arguments[1].toLongLong(&number);
  return number;
}

int run_app(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // The web view's title-bar process is not the client: no preferences, no
  // services, no window.
  if (is_title_bar_process(arguments)) return 0;

  auto settings = std::make_unique<FixedSettings>(arguments);
  QTextStream out(stdout);
  QTextStream err(stderr);
  if (settings->rest().contains(QStringLiteral("--help")) || settings->rest().contains(QStringLiteral("-h"))) {
    out << FixedSettings::help_text();
    return 0;
  }
  if (settings->rest().contains(QStringLiteral("--version")) || settings->rest().contains(QStringLiteral("-v"))) {
    out << AppInfo::name() << ' ' << AppInfo::version() << '\n';
    return 0;
  }
  if (!settings->errors().isEmpty()) {
    for (const auto& error : settings->errors()) err << "tavro-pro: " << error << '\n';
    err << "Run tavro-pro --help for the options.\n";
    return 2;
  }
  if (!has_display()) {
    err << "tavro-pro: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "start it inside a desktop session.\n";
    return 1;
  }

  // Panel pages use Qt WebEngine, which needs shared GL contexts set up before
  // the application object exists (the engine itself loads only on first use).
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  AppInfo::register_with_application();
  // Closing the window only hides it; the tray's exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);

  LogSink log_sink(LogSink::default_file_path());
  log_sink.install();
  TerminationSignals termination_signals(&SystemProxy::clean_proxy_now);
  qCInfo(lc_shell).noquote() << AppInfo::name() << AppInfo::version() << "starting";

  // A second launch shows the running client's window; "--new-instance" starts
  // another client all the same.
  SingleInstance single_instance;
  if (!settings->rest().contains(QStringLiteral("--new-instance"))) {
    if (single_instance.ask_running_instance()) {
      qCInfo(lc_shell) << "Tavro Pro is already running; its window was brought to the front";
      return 0;
    }
    single_instance.listen();
  }

  auto& registry = ServiceRegistry::instance();
  registry.add(std::move(settings));

  StartUpState state;
  DesktopShell shell(DesktopShell::Setup{
      [&state]() -> QCoro::Task<bool> { co_return state.signed_in; },
      [] { return build_sign_in_screen(ServiceRegistry::instance()); },
      {[]() -> std::unique_ptr<QWidget> { return std::make_unique<HomeTab>(ServiceRegistry::instance().find<CoreService>()); },
       [] { return build_store_screen(ServiceRegistry::instance()); },
       [] { return build_personal_centre_screen(ServiceRegistry::instance()); }},
      [](TabShell& tab_shell) { connect_core_to_tab_shell(tab_shell); },
      []() -> QCoro::Task<bool> {
        // An if, not "||": GCC 12 runs a co_await in a short-circuit operand regardless.
        auto* core = ServiceRegistry::instance().find<CoreService>();
        if (core == nullptr) co_return true;
        co_return co_await core->close_for_exit();
      },
      [] { SettingsScreen::open(ServiceRegistry::instance()); }});
  QObject::connect(&single_instance, &SingleInstance::reopen_requested, &shell, &DesktopShell::reopen);
  const StartUpSequence sequence = start_up_steps(state, shell);
  std::unique_ptr<QMessageBox> error_box;
  QTimer::singleShot(0, &app, [&] { start(sequence, state, error_box); });

  const int status = QApplication::exec();
  error_box.reset();
  // A signal or the session's end quits the loop without the tray's exit: close here.
  if (auto* core = registry.find<CoreService>()) run_exit_close(*core);
  registry.clear();
  qCInfo(lc_shell) << "Exiting with status" << status;
  return status;
}

}  // namespace tavro

#include "core/core_shell_hooks.hpp"

#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "core/core_service.hpp"
#include "shell/tab_shell.hpp"
#include "widgets/loading_dialog.hpp"
#include "widgets/toast.hpp"

#include <QPointer>

namespace tavro {

void connect_core_to_window(CoreService& core) {
  // The service is the context: a removed core takes its connections with it,
  // and the next sign-in's core makes its own.
  QObject::connect(&core, &CoreService::toast_requested, &core, [](const QString& text) { show_toast(lookup(text)); });
  QObject::connect(&core, &CoreService::busy_changed, &core, [](bool busy) {
    QWidget* window = current_window();
    if (!window) return;
    if (busy) {
      LoadingDialog::open_over(window);
    } else {
      LoadingDialog::close_over(window);
    }
  });
}

void connect_core_to_tab_shell(TabShell& tab_shell) {
  CoreService* core = ServiceRegistry::instance().find<CoreService>();
  if (!core) return;
  QPointer<TabShell> shell(&tab_shell);
  QObject::connect(core, &CoreService::general_changed, &tab_shell, [shell, core = QPointer<CoreService>(core)] {
    if (core) shell->rebuild_rail(core->general() ? core->general()->mode : std::nullopt);
  });
}

}  // namespace tavro

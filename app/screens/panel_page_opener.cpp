#include "screens/panel_page_opener.hpp"

#include "base/log_categories.hpp"
#include "platform/shared_library.hpp"
#include "screens/panel_address.hpp"
#include "screens/token_script.hpp"

#include <QDesktopServices>

namespace tavro {

namespace {

using OpenWindow = QWidget* (*)(const QUrl*, const QString*, const QString*, const QString*);

// Opened on first use only: the module pulls in the browser engine. The call
// sits in this library so the loader searches beside libtavro ($ORIGIN).
OpenWindow web_module_entry() {
#if defined(Q_OS_WIN)
  const QString file = QStringLiteral("tavro_panel_web.dll");
#else
  const QString file = QStringLiteral("libtavro_panel_web.so");
#endif
  // Kept loaded for the life of the process, as the engine cannot be unloaded.
  QString why;
  const auto module = SharedLibrary::open(file, SharedLibrary::Binding::now, why);
  if (!module) {
    qCWarning(lc_screens).noquote() << "web module not available:" << why;
    return nullptr;
  }
  return reinterpret_cast<OpenWindow>(module->symbol("tavro_open_panel_web_window"));
}

}  // namespace

PanelPageOpener::Result PanelPageOpener::open(const QString& address,
                                              const std::optional<QString>& token) {
  const auto page = web_address(address);
  if (!page) {
    qCWarning(lc_screens) << "not a web address, nothing opened";
    return {};
  }
  if (const OpenWindow open_window = web_module_entry()) {
    const QString script = token && !token->isEmpty()
                               ? token_script(*token, web_origin(*page))
                               : QString();
    const QString kind = panel_page_kind(*page);
    const QString title = panel_page_title(kind);
    return {true, open_window(&*page, &script, &kind, &title)};
  }
  QDesktopServices::openUrl(*page);
  return {true, nullptr};
}

}  // namespace tavro

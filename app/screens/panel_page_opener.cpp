#include "screens/panel_page_opener.hpp"

#include "screens/panel_address.hpp"
#include "screens/token_script.hpp"
#include "base/log_categories.hpp"

#include <QDesktopServices>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tavro {

namespace {

using OpenWindow = QWidget* (*)(const QUrl*, const QString*, const QString*, const QString*);

// Opened on first use only: the module pulls in the browser engine. The call
// sits in this library so the loader searches beside libtavro ($ORIGIN).
OpenWindow web_module_entry() {
#if defined(Q_OS_WIN)
  HMODULE module = LoadLibraryW(L"tavro_panel_web.dll");
  if (module == nullptr) {
    qCWarning(lc_screens) << "web module not available";
    return nullptr;
  }
  return reinterpret_cast<OpenWindow>(GetProcAddress(module, "tavro_open_panel_web_window"));
#else
  // Kept loaded for the life of the process, as the engine cannot be unloaded.
  void* module = dlopen("libtavro_panel_web.so", RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    qCWarning(lc_screens) << "web module not available:" << dlerror();
    return nullptr;
  }
  return reinterpret_cast<OpenWindow>(dlsym(module, "tavro_open_panel_web_window"));
#endif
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

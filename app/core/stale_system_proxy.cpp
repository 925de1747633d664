#include "core/stale_system_proxy.hpp"

#include "base/preferences_store.hpp"
#include "core/core_log.hpp"
#include "platform/system_proxy.hpp"
#include "base/preference_keys.hpp"

namespace tavro {

QCoro::Task<bool> StaleSystemProxy::clear(PreferencesStore& preferences, SystemProxy& proxy) {
  const QString key = preference_keys::system_proxy();
  // Never set by us (or already cleared and recorded): the user's own settings stay.
  if (!preferences.get_bool(key, false)) co_return true;
  qCInfo(lc_core) << "clearing the system proxy an earlier run left set";
  if (const QString error = co_await proxy.clean_proxy(); !error.isEmpty()) {
    qCCritical(lc_core).noquote() << "clear system proxy error" << error;
    co_return false;
  }
  const QVariant off = false;
  co_return co_await preferences.set(key, off);
}

}  // namespace tavro

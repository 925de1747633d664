#include "core/preference_write.hpp"

#include "core/core_log.hpp"
#include "base/preferences_store.hpp"

namespace tavro {

QCoro::Task<void> write_preference(PreferencesStore& preferences, QString key, QVariant value) {
  if (!co_await preferences.set(key, value)) qCWarning(lc_core).noquote() << "preference not stored:" << key;
}

}  // namespace tavro

#include "core/preference_write.hpp"

#include "core/core_log.hpp"
#include "shell/preferences_store.hpp"

#include <QCoroTask>

namespace tavro {
namespace {

QCoro::Task<void> write_and_log(PreferencesStore& preferences, QString key, QVariant value) {
  if (!co_await preferences.set(key, value)) qCWarning(lc_core).noquote() << "preference not stored:" << key;
}

}  // namespace

void write_preference(PreferencesStore& preferences, const QString& key, const QVariant& value) {
  write_and_log(preferences, key, value);
}

}  // namespace tavro

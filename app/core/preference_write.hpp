#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

namespace tavro {

class PreferencesStore;

// Stores a value and logs a write that fails, so a caller that does not wait
// for the store loses nothing silently; one that must may await it.
QCoro::Task<void> write_preference(PreferencesStore& preferences, QString key, QVariant value);

}  // namespace tavro

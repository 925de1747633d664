#pragma once

#include <QString>
#include <QVariant>

namespace tavro {

class PreferencesStore;

// Stores a value without waiting for the store; a write that fails is logged.
void write_preference(PreferencesStore& preferences, const QString& key, const QVariant& value);

}  // namespace tavro

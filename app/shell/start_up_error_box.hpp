#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

namespace tavro {

class PreferencesStore;

// The plain window shown when the start-up step `step` failed; `reason`, when
// the step gave one, says what the user can do. With `preferences` loaded it
// speaks the user's language even when the root view never set it.
std::unique_ptr<QMessageBox> make_start_up_error_box(const QString& step, const QString& reason = {},
                                                     const PreferencesStore* preferences = nullptr);

}  // namespace tavro

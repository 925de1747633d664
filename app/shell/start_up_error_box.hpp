#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

namespace tavro {

// The plain window shown when the start-up step `step` failed; `reason`, when
// the step gave one, says what the user can do.
std::unique_ptr<QMessageBox> make_start_up_error_box(const QString& step, const QString& reason = {});

}  // namespace tavro

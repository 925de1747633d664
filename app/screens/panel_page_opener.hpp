#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tavro {

// Opens a panel page for the signed-in user in the web window of its kind (one
// per kind, brought to the front when opened again), whose documents on the
// panel's origin start with the auth token in local storage (kept in memory only).
// Without the web module the page goes to the default browser, without token.
class PanelPageOpener {
 public:
  struct Result {
    bool opened = false;       // false: not an http(s) address, nothing opened
    QPointer<QWidget> window;  // null when the browser took the page
  };

  static Result open(const QString& address, const std::optional<QString>& token);
};

}  // namespace tavro

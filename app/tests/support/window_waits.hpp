#pragma once

#include <QTest>
#include <QWidget>

#include <functional>

namespace tavro {

// Waits on explicit events. Each returns as soon as its event comes; the bound
// is only how long a failure takes to report, so it is long enough for a
// window system on a machine with every core busy.
inline constexpr int window_event_patience_ms = 30000;

// The window system has mapped the widget's window and it may be drawn and clicked.
inline bool wait_until_exposed(QWidget& widget) {
  return QTest::qWaitForWindowExposed(&widget, window_event_patience_ms);
}

inline bool settle_until(const std::function<bool()>& done) { return QTest::qWaitFor(done, window_event_patience_ms); }

}  // namespace tavro

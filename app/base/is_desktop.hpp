#pragma once

namespace tavro {

// True on macOS, Windows and Linux; window, tray and launch-at-login work is
// skipped elsewhere.
bool is_desktop();

}  // namespace tavro

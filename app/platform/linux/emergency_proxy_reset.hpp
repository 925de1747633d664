#pragma once

#include <QString>

#include <cstddef>

namespace tavro {

// What a dying process can still do to switch the desktop proxy off: no event
// loop, no allocation, no locks, only calls that are safe inside a signal
// handler. GNOME's mode goes to "none" through a gsettings child started with a
// raw clone and execve (glibc's fork takes the allocator's locks, which a crash
// inside malloc may hold); KDE's kioslaverc gets its ProxyType digit turned to
// 0 in place, a same-length edit that needs no parsing library and keeps any
// line the user changed since. The state is process-wide because a signal
// handler can reach nothing else.
class EmergencyProxyReset {
 public:
  // Finds gsettings and fixes the paths while allocating is still allowed.
  static void prepare(const QString& kioslaverc);
  // The proxy may point at this process from now on / it was cleared the normal way.
  static void arm();
  static void disarm();
  static bool armed();

  // Async-signal-safe; clears what an armed run set, once, in at most about a
  // second (a gsettings that hangs is killed).
  static void run() noexcept;

  // Sets the ProxyType value of the [Proxy Settings] section of an INI text to
  // 0 in place; false when there is no one-digit value other than 0 to change.
  static bool switch_off_kde(char* text, std::size_t size) noexcept;
};

}  // namespace tavro

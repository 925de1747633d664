#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

namespace tavro {

// Points the operating system's proxy settings at 127.0.0.1. Operations answer
// an empty text on success and the error otherwise.
class SystemProxy {
public:
  enum class Kind { http, https, socks };

  SystemProxy() = default;
  SystemProxy(const SystemProxy&) = delete;
  SystemProxy& operator=(const SystemProxy&) = delete;
  virtual ~SystemProxy() = default;

  virtual QCoro::Task<QString> set_proxy(Kind kind, int port) = 0;
  // Switches automatic, HTTP, HTTPS and SOCKS proxying off; other settings
  // (the user's ignore list, hosts typed in by hand) stay as they are.
  virtual QCoro::Task<QString> clean_proxy() = 0;

  // The implementation for this operating system.
  static std::unique_ptr<SystemProxy> create();

  // For a process that is dying (a crash, a signal handler, a watchdog): clears
  // what this process set without the event loop. Async-signal-safe; a no-op
  // when nothing was set or it was cleared already.
  static void clean_proxy_now() noexcept;
};

}  // namespace tavro

#include "tests/support/fake_system_proxy.hpp"

#include <QCoroTimer>

#include <chrono>

namespace tavro {

QCoro::Task<QString> FakeSystemProxy::set_proxy(Kind kind, int port) {
  if (failing.contains(kind)) co_return QStringLiteral("cannot set proxy kind %1").arg(static_cast<int>(kind));
  ports[kind] = port;
  co_return QString();
}

QCoro::Task<QString> FakeSystemProxy::clean_proxy() {
  ++cleans;
  if (clean_takes_a_turn) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!clean_error.isEmpty()) co_return clean_error;
  ports.clear();
  co_return QString();
}

}  // namespace tavro

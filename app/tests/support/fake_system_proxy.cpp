#include "tests/support/fake_system_proxy.hpp"

#include <QCoroTimer>

#include <chrono>

namespace tavro {
namespace {

struct Hold {
  std::vector<std::coroutine_handle<>>& held;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) { held.push_back(waiting); }
  void await_resume() const noexcept {}
};

}  // namespace

void FakeSystemProxy::release_sets() {
  std::vector<std::coroutine_handle<>> waiting;
  waiting.swap(held_);
  for (const std::coroutine_handle<> set : waiting) set.resume();
}

QCoro::Task<QString> FakeSystemProxy::set_proxy(Kind kind, int port) {
  if (hold_sets) co_await Hold{held_};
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

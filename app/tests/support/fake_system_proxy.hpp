#pragma once

#include "platform/system_proxy.hpp"

#include <QList>
#include <QMap>

#include <coroutine>
#include <vector>

namespace tavro {

// In-memory system proxy for tests: records what was set and can fail on demand.
class FakeSystemProxy final : public SystemProxy {
public:
  FakeSystemProxy() = default;

  QCoro::Task<QString> set_proxy(Kind kind, int port) override;
  QCoro::Task<QString> clean_proxy() override;

  QMap<Kind, int> ports;  // kinds currently set
  QList<Kind> failing;    // kinds whose set answers an error
  QString clean_error;     // answered by clean when set
  bool clean_takes_a_turn = false;  // clean answers in a later turn of the event loop
  int cleans = 0;
  bool hold_sets = false;  // sets wait for release_sets() before writing

  int held_sets() const { return static_cast<int>(held_.size()); }
  // Lets every held set write and answer, in the order they came.
  void release_sets();

private:
  std::vector<std::coroutine_handle<>> held_;
};

}  // namespace tavro

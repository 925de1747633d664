#pragma once

#include "platform/system_proxy.hpp"

#include <QList>
#include <QMap>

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
};

}  // namespace tavro

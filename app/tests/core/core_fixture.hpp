#pragma once

#include "core/core_service.hpp"
#include "tests/support/fake_system_proxy.hpp"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tavro {

// Log lines of the running test, as "category: message".
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  bool contains(const QString& text) const;
  QStringList lines() const;
};

quint16 free_port();
QString binary_dir();
QString read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);

// A core service on the real engine in a throw-away data directory, with an
// in-memory system proxy and a subscription address the test sets.
class CoreFixture {
public:
  CoreFixture();

  CoreService::Options options();
  // Constructs and starts; waits for the deferred start when asked to.
  std::unique_ptr<CoreService> start_service(bool wait_for_deferred = true);

  QTemporaryDir data;
  FakeSystemProxy* proxy = nullptr;  // owned by the last service made
  std::shared_ptr<std::optional<QString>> subscription = std::make_shared<std::optional<QString>>();
  QString library;  // empty: the real engine
  Scheduler* clock = nullptr;  // null: the system's
};

}  // namespace tavro

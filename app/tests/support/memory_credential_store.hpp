#pragma once

#include "base/credential_store.hpp"

#include <QHash>

namespace tavro {

// Keeps credentials in memory; `set_reachable(false)` makes every call fail the
// way an absent Secret Service does.
class MemoryCredentialStore final : public CredentialStore {
 public:
  MemoryCredentialStore() = default;

  QCoro::Task<CredentialRead> read(const QString& key) override;
  QCoro::Task<bool> write(const QString& key, const QString& value) override;

  void set_reachable(bool reachable) { reachable_ = reachable; }
  const QHash<QString, QString>& values() const { return values_; }
  QHash<QString, QString>& values() { return values_; }

 private:
  QHash<QString, QString> values_;
  bool reachable_ = true;
};

}  // namespace tavro

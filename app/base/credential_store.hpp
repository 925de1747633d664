#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tavro {

// The answer of a credential read: `value` is absent when nothing is stored
// under the key; `failed` is set when the store could not be asked at all.
struct CredentialRead {
  std::optional<QString> value;
  bool failed = false;
};

// The operating system's store for secrets (Secret Service, Keychain,
// Credential Manager). Implementations never log the values.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual QCoro::Task<CredentialRead> read(const QString& key) = 0;
  // True when the value is stored.
  virtual QCoro::Task<bool> write(const QString& key, const QString& value) = 0;
};

}  // namespace tavro

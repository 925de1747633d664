#pragma once

#include "base/credential_store.hpp"

#include <chrono>

namespace tavro {

// Credentials in the operating system's store through QtKeychain. Never falls
// back to a plain file: a missing backend is reported as a failure.
class KeychainCredentialStore final : public CredentialStore {
 public:
  explicit KeychainCredentialStore(QString service = QStringLiteral("Tavro Pro"),
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

  QCoro::Task<CredentialRead> read(const QString& key) override;
  QCoro::Task<bool> write(const QString& key, const QString& value) override;

 private:
  QString service_;
  // A locked keyring can hold a request open on an unlock prompt indefinitely.
  std::chrono::milliseconds timeout_;
};

}  // namespace tavro

#include "tests/support/memory_credential_store.hpp"

namespace tavro {

QCoro::Task<CredentialRead> MemoryCredentialStore::read(const QString& key) {
  if (!reachable_) co_return CredentialRead{std::nullopt, true};
  const auto it = values_.constFind(key);
  if (it == values_.constEnd()) co_return CredentialRead{};
  co_return CredentialRead{*it, false};
}

QCoro::Task<bool> MemoryCredentialStore::write(const QString& key, const QString& value) {
  if (!reachable_) co_return false;
  values_.insert(key, value);
  co_return true;
}

}  // namespace tavro

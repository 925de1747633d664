#include "base/service_registry.hpp"

#include <algorithm>

namespace tavro {

ServiceRegistry::~ServiceRegistry() { clear(); }

ServiceRegistry& ServiceRegistry::instance() {
  static ServiceRegistry registry;
  return registry;
}

void ServiceRegistry::put(std::type_index key, Entry entry) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) {
    const Entry old = it->second;
    it->second = entry;
    old.replaced(old.object);
    return;
  }
  entries_.emplace(key, entry);
  order_.push_back(key);
}

void* ServiceRegistry::take(std::type_index key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  void* object = it->second.object;
  entries_.erase(it);
  order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
  return object;
}

void ServiceRegistry::clear() {
  while (!order_.empty()) {
    const auto key = order_.back();
    order_.pop_back();
    const auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    const Entry entry = it->second;
    entries_.erase(it);
    entry.destroy(entry.object);
  }
}

}  // namespace tavro

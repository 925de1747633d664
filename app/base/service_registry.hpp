#pragma once

#include <QObject>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tavro {

// Owns the long-lived services, one instance per type. Services are usually
// QObjects, but any type can be held.
class ServiceRegistry {
 public:
  ServiceRegistry() = default;
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // The process-wide registry the shell fills at start-up.
  static ServiceRegistry& instance();

  // Registers `service` under T, replacing (and disposing of) one already there.
  template <class T>
  T& add(std::unique_ptr<T> service);

  // Runs `factory` and registers what it yields. Null when the factory yields
  // null or throws; nothing is registered then.
  template <class T>
  QCoro::Task<T*> add_async(std::function<QCoro::Task<std::unique_ptr<T>>()> factory);

  template <class T>
  T* find() const;

  template <class T>
  bool has() const {
    return entries_.contains(std::type_index(typeid(T)));
  }

  // Hands the service back to the caller; null when T is not registered.
  template <class T>
  std::unique_ptr<T> remove();

  // Deletes every service, the latest registered first. The entry calls it
  // after the event loop ends, while the application object still exists.
  void clear();

 private:
  struct Entry {
    void* object = nullptr;
    void (*replaced)(void*) = nullptr;
    void (*destroy)(void*) = nullptr;
  };

  template <class T>
  static void replaced(void* object) {
    auto* typed = static_cast<T*>(object);
    if constexpr (std::is_base_of_v<QObject, T>) {
      // The old instance may be in the middle of emitting the signal that led
      // to its replacement.
      typed->deleteLater();
    } else {
      delete typed;
    }
  }

  template <class T>
  static void destroy(void* object) {
    delete static_cast<T*>(object);
  }

  void put(std::type_index key, Entry entry);
  void* take(std::type_index key);

  std::unordered_map<std::type_index, Entry> entries_;
  std::vector<std::type_index> order_;
};

template <class T>
T& ServiceRegistry::add(std::unique_ptr<T> service) {
  Q_ASSERT(service);
  T& ref = *service;
  put(std::type_index(typeid(T)), Entry{service.release(), &ServiceRegistry::replaced<T>, &ServiceRegistry::destroy<T>});
  return ref;
}

template <class T>
QCoro::Task<T*> ServiceRegistry::add_async(std::function<QCoro::Task<std::unique_ptr<T>>()> factory) {
  std::unique_ptr<T> made;
  try {
    made = co_await factory();
  } catch (...) {
    co_return nullptr;
  }
  if (!made) co_return nullptr;
  co_return &add<T>(std::move(made));
}

template <class T>
T* ServiceRegistry::find() const {
  auto it = entries_.find(std::type_index(typeid(T)));
  return it == entries_.end() ? nullptr : static_cast<T*>(it->second.object);
}

template <class T>
std::unique_ptr<T> ServiceRegistry::remove() {
  return std::unique_ptr<T>(static_cast<T*>(take(std::type_index(typeid(T)))));
}

}  // namespace tavro

/*
 * Checks a registry that owns at most one service per type and finds it by that type. Services go
 * in as unique pointers, come back as plain pointers, and leave through remove, replacement, clear
 * or the registry's destructor. Counter logs its id when destroyed, which lets the tests check the
 * moment and order of deletion.
 */
#include "base/service_registry.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using tavro::ServiceRegistry;

class Notifier : public QObject {
 public:
  explicit Notifier(int id = 0) : id(id) {}
  int id;
};

// Not a QObject: the registry must hold plain types as well.
struct Counter {
  // The log must outlive the counter, because the destructor writes to it; a null pointer turns
  // logging off.
  explicit Counter(std::vector<int>* deaths, int id = 0) : deaths(deaths), id(id) {}
  ~Counter() {
    if (deaths) deaths->push_back(id);
  }
  std::vector<int>* deaths;
  int id;
};

TEST(ServiceRegistry, AddFindHasRemove) {
  std::vector<int> deaths;
  ServiceRegistry registry;
  EXPECT_FALSE(registry.has<Notifier>());
  EXPECT_EQ(registry.find<Notifier>(), nullptr);
  EXPECT_EQ(registry.remove<Notifier>(), nullptr);

  Notifier& added = registry.add(std::make_unique<Notifier>(7));
  registry.add(std::make_unique<Counter>(&deaths, 3));

  EXPECT_TRUE(registry.has<Notifier>());
  EXPECT_EQ(registry.find<Notifier>(), &added);
  EXPECT_EQ(registry.find<Counter>()->id, 3);

  // remove passes ownership to the caller, so the service is still alive and readable here.
  auto taken = registry.remove<Notifier>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 7);
  EXPECT_FALSE(registry.has<Notifier>());
  EXPECT_TRUE(registry.has<Counter>());
  EXPECT_TRUE(deaths.empty());
}

TEST(ServiceRegistry, AddReplacesAndDisposesOfTheOldInstance) {
  std::vector<int> deaths;  // outlives the registry
  ServiceRegistry registry;
  QPointer<Notifier> first = &registry.add(std::make_unique<Notifier>(1));
  registry.add(std::make_unique<Notifier>(2));
  EXPECT_EQ(registry.find<Notifier>()->id, 2);
  // A QObject goes with deleteLater: alive until the event loop turns.
  EXPECT_FALSE(first.isNull());
  // No event loop runs in this test, so the deferred deletion is delivered by hand; the null
  // receiver means every object.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  registry.add(std::make_unique<Counter>(&deaths, 1));
  registry.add(std::make_unique<Counter>(&deaths, 2));
  // A plain type has no deleteLater, so the replaced counter is already gone without any event
  // being processed.
  EXPECT_EQ(deaths, std::vector<int>{1});
  EXPECT_EQ(registry.find<Counter>()->id, 2);
}

TEST(ServiceRegistry, ClearDeletesLatestFirst) {
  std::vector<int> deaths;
  // A distinct type gets its own slot, even though it derives from Counter, so adding it does not
  // replace the first service.
  struct Other : Counter {
    using Counter::Counter;
  };
  {
    ServiceRegistry registry;
    registry.add(std::make_unique<Counter>(&deaths, 1));
    registry.add(std::make_unique<Other>(&deaths, 2));
    registry.clear();
    EXPECT_EQ(deaths, (std::vector<int>{2, 1}));
    EXPECT_FALSE(registry.has<Counter>());
    registry.add(std::make_unique<Counter>(&deaths, 3));
  }
  EXPECT_EQ(deaths, (std::vector<int>{2, 1, 3}));  // the destructor clears too
}

TEST(ServiceRegistry, AddAsyncRegistersOnlyWhatTheFactoryYields) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<std::unique_ptr<Notifier>>()> factory;
    bool registered;
  };
  const std::vector<Case> cases = {
      {"yields a service", []() -> QCoro::Task<std::unique_ptr<Notifier>> { co_return std::make_unique<Notifier>(5); },
       true},
      {"yields null", []() -> QCoro::Task<std::unique_ptr<Notifier>> { co_return std::unique_ptr<Notifier>{}; }, false},
      {"throws",
       []() -> QCoro::Task<std::unique_ptr<Notifier>> {
         // The co_return after the throw is never reached, but it makes the lambda a coroutine, so
         // the exception is kept in the task and surfaces when that is awaited.
         throw std::runtime_error("factory failed");
         co_return std::unique_ptr<Notifier>{};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRegistry registry;
    // add_async must absorb the exception: a factory that throws ends like one that yields null,
    // with a null result and nothing registered.
    Notifier* result = QCoro::waitFor(registry.add_async<Notifier>(c.factory));
    EXPECT_EQ(result != nullptr, c.registered);
    EXPECT_EQ(registry.has<Notifier>(), c.registered);
    EXPECT_EQ(registry.find<Notifier>(), result);
  }
}

}  // namespace

#pragma once

#include "base/service_registry.hpp"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tavro {

// One step of the start-up: skipped when its condition answers false, else
// awaited before the next one begins.
struct StartUpStep {
  QString name;
  std::function<bool()> condition;  // empty: always
  std::function<QCoro::Task<bool>()> action;
};

// The ordered start-up. The first failing step stops it; the steps before it
// keep what they made, the later ones never run.
class StartUpSequence {
 public:
  struct Result {
    bool ok = true;
    QString failed_step;  // empty when ok
  };

  StartUpSequence() = default;
  explicit StartUpSequence(QList<StartUpStep> steps) : steps_(std::move(steps)) {}

  StartUpSequence& add(StartUpStep step);
  const QList<StartUpStep>& steps() const { return steps_; }

  // Conditions are asked when their step's turn comes, so they can depend on
  // what earlier steps found out.
  QCoro::Task<Result> run() const;

 private:
  QList<StartUpStep> steps_;
};

namespace detail {

template <class T>
QCoro::Task<bool> registered(QCoro::Task<T*> registration) {
  co_return (co_await registration) != nullptr;
}

}  // namespace detail

// A step that runs `factory` and registers its service in `registry`; it fails
// when the factory yields nothing.
template <class T>
StartUpStep service_step(QString name, std::function<QCoro::Task<std::unique_ptr<T>>()> factory,
                         std::function<bool()> condition = {},
                         ServiceRegistry& registry = ServiceRegistry::instance()) {
  auto action = [factory = std::move(factory), &registry]() {
    return detail::registered<T>(registry.add_async<T>(factory));
  };
  return StartUpStep{std::move(name), std::move(condition), std::move(action)};
}

}  // namespace tavro

/*
 * Runs the start-up steps one at a time in the order they were added and reports the name of the
 * first that fails.
 */
#include "wiring/start_up_sequence.hpp"

#include "base/log_categories.hpp"

namespace tavro {

StartUpSequence& StartUpSequence::add(StartUpStep step) {
  steps_.append(std::move(step));
  return *this;
}

QCoro::Task<StartUpSequence::Result> StartUpSequence::run() const {
  // Copied: a step may outlive changes to the list it came from.
  const QList<StartUpStep> steps = steps_;
  for (const auto& step : steps) {
    if (step.condition && !step.condition()) {
      qCDebug(lc_shell) << "Start-up step skipped:" << step.name;
      continue;
    }
    qCDebug(lc_shell) << "Start-up step:" << step.name;
    bool ok = false;
    try {
      ok = co_await step.action();
    } catch (...) {
      ok = false;
    }
    // A step that threw and one that answered false meet here, so both stop the sequence the same
    // way.
    if (!ok) {
      qCCritical(lc_shell) << "Start-up step failed:" << step.name;
      co_return Result{false, step.name};
    }
  }
  co_return Result{};
}

}  // namespace tavro

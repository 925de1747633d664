#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tavro {

class ServiceRegistry;

// The sign-in's core step: waits for the registered core service's start, or
// registers a new one. None when the core runs, else the reason it does not.
QCoro::Task<std::optional<QString>> prepare_core(ServiceRegistry& registry);

}  // namespace tavro

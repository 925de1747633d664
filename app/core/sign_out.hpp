#pragma once

#include <QCoroTask>

namespace tavro {

class ServiceRegistry;

// Ends the user's standing with the panel and takes the proxy core down with it,
// in a fixed order: token, subscription address, default profile, selected node,
// close, removal, user. A failing step skips the rest ("logout error"); the
// answer is true in every case.
QCoro::Task<bool> sign_out(ServiceRegistry& registry);

}  // namespace tavro

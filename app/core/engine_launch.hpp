#pragma once

#include <QString>
#include <QtGlobal>

namespace tavro {

class ControllerClient;
class CoreBridge;
class CoreHome;

// Starts the engine in a prepared home with the built-in profile and its
// controller on 127.0.0.1:`controller_port`, behind a secret made for this run
// and handed to `controller` only. Empty text when the engine runs, else the
// reason; `controller` then has no address, since whatever holds the port is
// not ours.
QString launch_engine(CoreBridge& bridge, ControllerClient& controller, const CoreHome& home, quint16 controller_port);

}  // namespace tavro

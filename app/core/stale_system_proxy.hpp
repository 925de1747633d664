#pragma once

#include <QCoroTask>

namespace tavro {

class PreferencesStore;
class SystemProxy;

// A run that ended without its close (killed, crashed, the power cut) leaves
// the system proxy pointing at a core that no longer listens, which cuts the
// user off the network until something clears it. The core service clears it
// too, but only once a signed-in start has downloaded the profile; this runs
// at every start, signed in or not, before anything waits on the panel.
class StaleSystemProxy {
public:
  // Clears the system proxy when the preference "system_proxy" says this
  // program had set it, then records it as off. False when the clear failed:
  // the record then stays on, so the next start tries again.
  static QCoro::Task<bool> clear(PreferencesStore& preferences, SystemProxy& proxy);
};

}  // namespace tavro

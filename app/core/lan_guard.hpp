#pragma once

#include "core/yaml_value.hpp"

namespace tavro {

// Keeps a profile from opening the user's machine to the network: a
// subscription is the provider's text, and "allow-lan: true" in it would let
// anyone on the same network use the proxy. Unless the user shares the proxy
// on the LAN, the profile the app activates says "allow-lan: false".
//
// With allow-lan false the engine binds its listeners to loopback whatever
// "bind-address" says, so that key is left as written. "authentication" is
// kept too: it only narrows who may use the proxy, and dropping it would let
// every local account use one the provider meant to be closed.
class LanGuard {
public:
  // The profile with its "allow-lan" set to false, or null when it already
  // keeps the LAN out (no value, null or false, merge keys followed as the
  // engine follows them) or is not a map.
  static YamlValue::Ptr close_lan(const YamlValue& profile);
};

}  // namespace tavro

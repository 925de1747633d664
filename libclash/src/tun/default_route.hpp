#pragma once

// Which device carries the IPv4 default route: the engine's own connections
// are kept on it (bind_interface.hpp) once the TUN device takes the route.

#include <string>
#include <string_view>

namespace clash {

// From the text of /proc/net/route: the device of the default route with the
// lowest metric, never skip (the TUN device itself); empty when there is none.
std::string default_route_interface(std::string_view proc_net_route, std::string_view skip);
// The same for this machine now.
std::string current_default_interface(std::string_view skip);

// From the text of /proc/net/ipv6_route: whether a usable IPv6 default route
// exists on a device other than lo and skip. The TUN device then takes IPv6
// too, so that IPv6 connections are refused instead of passing it by.
bool has_ipv6_default_route(std::string_view proc_net_ipv6_route, std::string_view skip);
bool machine_has_ipv6_default_route(std::string_view skip);

}  // namespace clash

#pragma once

// Keeps a socket on one network device (SO_BINDTODEVICE), so its packets
// leave through that device whatever the routing tables say: with the TUN
// device taking the default route, the engine's own connections must not
// come back into it. An empty name changes nothing.

#include <boost/system/error_code.hpp>

#include <string>

namespace clash {

boost::system::error_code bind_to_interface(int native_socket, const std::string& interface_name);

}  // namespace clash

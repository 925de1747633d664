#include "transport/bind_interface.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace clash {

boost::system::error_code bind_to_interface(int native_socket, const std::string& interface_name) {
  if (interface_name.empty()) return {};
  if (setsockopt(native_socket, SOL_SOCKET, SO_BINDTODEVICE, interface_name.c_str(),
                 static_cast<socklen_t>(interface_name.size())) != 0)
    return {errno, boost::system::system_category()};
  return {};
}

}  // namespace clash

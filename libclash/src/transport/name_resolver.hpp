#pragma once

// Turns a host name into addresses for connect_tcp. The engine's DNS is one;
// it sits above the transports it queries through, so they see only this.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace clash {

class NameResolver {
 public:
  NameResolver() = default;
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;
  virtual ~NameResolver() = default;

  // Empty when the name does not resolve. IP literals come back as they are.
  virtual boost::asio::awaitable<std::vector<boost::asio::ip::address>> resolve(std::string host) = 0;
};

}  // namespace clash

#pragma once

// Resolves the destinations of datagrams, keeping a few recent answers so a
// flow of packets to one name resolves once.

#include "proto/socks_address.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <map>
#include <string>

namespace clash {

namespace asio = boost::asio;
using boost::system::error_code;

class UdpEndpointResolver {
 public:
  explicit UdpEndpointResolver(asio::any_io_executor executor) : resolver_(std::move(executor)) {}
  // IPv4 answers first when prefer_v4.
  asio::awaitable<std::tuple<error_code, asio::ip::udp::endpoint>> resolve(const proto::SocksAddress& address,
                                                                           bool prefer_v4 = true);

 private:
  struct Entry {
    asio::ip::udp::endpoint endpoint;
    std::chrono::steady_clock::time_point expires;
  };
  asio::ip::udp::resolver resolver_;
  std::map<std::string, Entry> cache_;
};

}  // namespace clash

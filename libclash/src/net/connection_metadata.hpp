#pragma once

// What is known about one connection or UDP destination: where it goes and
// where it comes from. Inbounds fill it, the router and the tracker read it.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace clash {

enum class Network { tcp, udp };

struct ConnectionMetadata {
  Network network = Network::tcp;
  std::string host;                                  // domain, or empty when the client gave an IP
  std::optional<boost::asio::ip::address> dst_ip;    // the client's IP, or the resolved one
  std::uint16_t dst_port = 0;
  boost::asio::ip::address src_ip;
  std::uint16_t src_port = 0;
  // Set when resolving host failed: IP rules then simply do not match, so
  // decide never answers needs_ip again for this connection.
  bool unresolvable = false;
  // The program that opened the connection, once looked up (process_checked);
  // both empty when it is not a program of this machine or cannot be found.
  bool process_checked = false;
  std::string process_name;  // the file name of its executable
  std::string process_path;  // its executable
};

}  // namespace clash

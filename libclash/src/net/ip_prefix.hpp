#pragma once

// An IP network in the form rules write it ("10.0.0.0/8", "2001:db8::/32",
// or a bare address meaning a single host). IPv4 and IPv6 share one 128-bit
// representation: IPv4 sits in the IPv4-mapped range, so a mapped client
// address matches IPv4 rules.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace clash {

using IpBytes = std::array<std::uint8_t, 16>;

struct IpPrefix {
  IpBytes network{};  // host bits cleared
  int length = 0;     // 0..128 over the 128-bit form
  bool v4 = false;

  static std::optional<IpPrefix> parse(std::string_view text);
};

// The 128-bit form; IPv4-mapped IPv6 addresses count as IPv4.
IpBytes to_ip_bytes(const boost::asio::ip::address& address);
bool is_v4_like(const boost::asio::ip::address& address);

// The first length bits of bytes, the rest cleared.
IpBytes mask_ip(const IpBytes& bytes, int length);

}  // namespace clash

#pragma once

// Just the rtnetlink requests the helper makes (rtnetlink(7)): each is sent
// with an acknowledgement asked for, and the kernel's error comes back as text.

#include "proto/tun_request.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro_tun {

// Marks every rule and route the helper adds, so that a later start finds
// what a killed helper left behind without touching anyone else's.
inline constexpr std::uint8_t kProtocol = 167;
inline constexpr std::uint32_t kTable = 7235;
inline constexpr std::uint32_t kPriorityExclude = 9000;
inline constexpr std::uint32_t kPriorityLocal = 9001;
inline constexpr std::uint32_t kPriorityTun = 9002;

class Netlink {
 public:
  Netlink();
  ~Netlink();
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Each returns an empty string on success, or the failure.
  std::string set_mtu_up(int index, int mtu);
  std::string add_address(int index, const clash::TunPrefix& address);
  std::string add_default_route(int index, bool v6);
  std::string add_rule(bool v6, std::uint32_t priority, std::uint32_t table, const clash::TunPrefix* to,
                       bool suppress_default);
  std::string delete_link(int index);
  // Removes every rule carrying kProtocol, for both families; returns how many.
  int delete_own_rules();
  // Every address on the machine.
  std::vector<clash::TunPrefix> addresses();

 private:
  struct Message;
  std::string transact(Message& message);
  void dump(std::uint16_t type, std::uint8_t family, const std::function<void(const void*, std::size_t)>& each);

  int fd_ = -1;
  std::uint32_t seq_ = 1;
};

}  // namespace tavro_tun

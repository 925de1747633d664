#include "net/host_address.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace clash {

namespace asio = boost::asio;

asio::ip::address plain_address(const asio::ip::address& address) {
  if (!address.is_v6()) return address;
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  v6.scope_id(0);
  return v6;
}

bool is_this_host(const asio::ip::address& given, bool when_unknown) {
  const auto address = plain_address(given);
  if (address.is_loopback() || address.is_unspecified()) return true;
  if (address.is_v4() && (address.to_v4().to_uint() >> 24) == 0) return true;
  // Read each time: interfaces come and go (a VPN, a new Wi-Fi address), and
  // a stale list would let a new address through.
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return when_unknown;
  bool found = false;
  for (auto* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
      const auto& in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
      found = std::memcmp(&in, address.to_v4().to_bytes().data(), 4) == 0;
    } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
      const auto& in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
      found = std::memcmp(&in6, address.to_v6().to_bytes().data(), 16) == 0;
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace clash

#include "proto/socks5_udp.hpp"

namespace clash::proto {

bool generate_socks5_udp(const SocksAddress& address, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> head = {0x00, 0x00, 0x00};
  if (!encode(address, head)) return false;
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

Socks5UdpDatagram parse_socks5_udp(std::span<const std::uint8_t> d) {
  Socks5UdpDatagram r;
  if (d.size() < 3 || d[0] != 0 || d[1] != 0) return r;
  r.fragment = d[2];
  if (r.fragment != 0) return r;
  const auto address = decode(d.subspan(3));
  if (address.status != DecodeStatus::ok) return r;  // a cut datagram never completes
  r.address = address.address;
  r.payload = d.subspan(3 + address.consumed);
  r.status = DecodeStatus::ok;
  return r;
}

}  // namespace clash::proto

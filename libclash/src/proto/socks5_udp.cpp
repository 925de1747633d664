#include "proto/socks5_udp.hpp"

#include <algorithm>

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

Socks5UdpView view_socks5_udp(std::span<const std::uint8_t> d) {
  Socks5UdpView r;
  if (d.size() < 5 || d[0] != 0 || d[1] != 0 || d[2] != 0) return r;
  std::size_t size = 0;  // of the address with its type and port
  switch (d[3]) {
    case 0x01: size = 1 + 4 + 2; break;
    case 0x04: size = 1 + 16 + 2; break;
    case 0x03:
      if (d[4] == 0) return r;
      size = 1 + 1 + d[4] + 2;
      break;
    default: return r;
  }
  if (d.size() < 3 + size) return r;
  r.address = d.subspan(3, size);
  r.payload = d.subspan(3 + size);
  r.status = DecodeStatus::ok;
  return r;
}

void write_socks5_udp_header(std::span<const std::uint8_t> ip, std::uint16_t port, std::span<std::uint8_t> out) {
  out[0] = 0;
  out[1] = 0;
  out[2] = 0;
  out[3] = ip.size() == 4 ? 0x01 : 0x04;
  std::copy(ip.begin(), ip.end(), out.begin() + 4);
  out[4 + ip.size()] = static_cast<std::uint8_t>(port >> 8);
  out[5 + ip.size()] = static_cast<std::uint8_t>(port & 0xff);
}

}  // namespace clash::proto

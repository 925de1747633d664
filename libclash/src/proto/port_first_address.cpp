#include "proto/port_first_address.hpp"

namespace clash::proto {

// Both forms carry the same host bytes, so the SOCKS5 codec does the work
// and only the framing around it is rearranged.
bool encode_port_first(const SocksAddress& address, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> socks;
  if (!encode(address, socks)) return false;
  out.push_back(static_cast<std::uint8_t>(address.port >> 8));
  out.push_back(static_cast<std::uint8_t>(address.port));
  switch (address.kind) {
    case SocksAddress::Kind::ipv4: out.push_back(0x01); break;
    case SocksAddress::Kind::domain: out.push_back(0x02); break;
    case SocksAddress::Kind::ipv6: out.push_back(0x03); break;
  }
  out.insert(out.end(), socks.begin() + 1, socks.end() - 2);
  return true;
}

DecodedAddress decode_port_first(std::span<const std::uint8_t> b) {
  DecodedAddress r;
  if (b.size() < 3 || (b[2] == 0x02 && b.size() < 4)) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  std::vector<std::uint8_t> socks;
  switch (b[2]) {
    case 0x01: socks.push_back(0x01); break;
    case 0x02: socks.push_back(0x03); break;
    case 0x03: socks.push_back(0x04); break;
    default: return r;
  }
  socks.insert(socks.end(), b.begin() + 3, b.end());
  // decode() wants a port after the host; the real one came first.
  socks.insert(socks.end(), {0, 0});
  const auto d = decode(socks);
  if (d.status != DecodeStatus::ok) {
    r.status = d.status;
    return r;
  }
  r.address = d.address;
  r.address.port = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  r.consumed = d.consumed;  // same length: the port moved, type and host did not change size
  r.status = DecodeStatus::ok;
  return r;
}

}  // namespace clash::proto

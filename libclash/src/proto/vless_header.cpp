#include "proto/vless_header.hpp"

#include <algorithm>

#include "proto/port_first_address.hpp"

namespace clash::proto {

bool generate_vless_request(const VlessRequest& request, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> address;
  if (!encode_port_first(request.target, address)) return false;
  out.push_back(0x00);
  out.insert(out.end(), request.id.begin(), request.id.end());
  out.push_back(0x00);  // no addons
  out.push_back(static_cast<std::uint8_t>(request.command));
  out.insert(out.end(), address.begin(), address.end());
  return true;
}

ParsedVlessRequest parse_vless_request(std::span<const std::uint8_t> b) {
  ParsedVlessRequest r;
  if (!b.empty() && b[0] != 0x00) return r;
  if (b.size() < 18) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  const std::size_t addons = b[17];
  const std::size_t at = 18 + addons;
  if (b.size() < at + 1) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  if (b[at] != 0x01 && b[at] != 0x02) return r;
  const auto address = decode_port_first(b.subspan(at + 1));
  if (address.status != DecodeStatus::ok) {
    r.status = address.status;
    return r;
  }
  std::copy_n(b.begin() + 1, 16, r.request.id.begin());
  r.request.command = static_cast<VlessRequest::Command>(b[at]);
  r.request.target = address.address;
  r.consumed = at + 1 + address.consumed;
  r.status = DecodeStatus::ok;
  return r;
}

void generate_vless_response(std::vector<std::uint8_t>& out) { out.insert(out.end(), {0x00, 0x00}); }

ParsedVlessResponse parse_vless_response(std::span<const std::uint8_t> b) {
  ParsedVlessResponse r;
  if (!b.empty() && b[0] != 0x00) return r;
  if (b.size() < 2 || b.size() < 2 + static_cast<std::size_t>(b[1])) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  r.consumed = 2 + static_cast<std::size_t>(b[1]);
  r.status = DecodeStatus::ok;
  return r;
}

bool generate_vless_udp(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  if (payload.size() > 0xFFFF) return false;
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

VlessUdpPacket parse_vless_udp(std::span<const std::uint8_t> b) {
  VlessUdpPacket p;
  if (b.size() < 2) return p;
  const std::size_t len = static_cast<std::size_t>(b[0] << 8 | b[1]);
  if (b.size() < 2 + len) return p;
  p.payload = b.subspan(2, len);
  p.consumed = 2 + len;
  p.status = DecodeStatus::ok;
  return p;
}

}  // namespace clash::proto

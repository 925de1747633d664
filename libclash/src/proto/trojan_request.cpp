#include "proto/trojan_request.hpp"

#include <algorithm>

#include "crypto/digest.hpp"

namespace clash::proto {

namespace {

constexpr std::size_t hash_len = 56;

bool is_crlf(std::span<const std::uint8_t> b, std::size_t at) { return b[at] == '\r' && b[at + 1] == '\n'; }

bool is_lower_hex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string trojan_password_hash(std::string_view password) {
  static constexpr char digits[] = "0123456789abcdef";
  const auto d = crypto::sha224(crypto::as_bytes(password));
  std::string out;
  out.reserve(hash_len);
  for (std::uint8_t b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool generate_trojan_request(std::string_view password, const TrojanRequest& request,
                             std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> address;
  if (!encode(request.target, address)) return false;
  const std::string hash = trojan_password_hash(password);
  out.insert(out.end(), hash.begin(), hash.end());
  out.insert(out.end(), {'\r', '\n', static_cast<std::uint8_t>(request.command)});
  out.insert(out.end(), address.begin(), address.end());
  out.insert(out.end(), {'\r', '\n'});
  return true;
}

ParsedTrojanRequest parse_trojan_request(std::span<const std::uint8_t> bytes) {
  ParsedTrojanRequest r;
  const std::size_t head = std::min(bytes.size(), hash_len);
  for (std::size_t i = 0; i < head; ++i)
    if (!is_lower_hex(bytes[i])) return r;
  if (bytes.size() < hash_len + 3) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  if (!is_crlf(bytes, hash_len)) return r;
  const std::uint8_t cmd = bytes[hash_len + 2];
  if (cmd != 0x01 && cmd != 0x03) return r;
  const auto addr = decode(bytes.subspan(hash_len + 3));
  if (addr.status != DecodeStatus::ok) {
    r.status = addr.status;
    return r;
  }
  const std::size_t end = hash_len + 3 + addr.consumed;
  if (bytes.size() < end + 2) {
    r.status = DecodeStatus::incomplete;
    return r;
  }
  if (!is_crlf(bytes, end)) return r;
  r.password_hash.assign(bytes.begin(), bytes.begin() + hash_len);
  r.request.command = static_cast<TrojanRequest::Command>(cmd);
  r.request.target = addr.address;
  r.consumed = end + 2;
  r.status = DecodeStatus::ok;
  return r;
}

bool generate_trojan_udp(const SocksAddress& address, std::span<const std::uint8_t> payload,
                         std::vector<std::uint8_t>& out) {
  if (payload.size() > trojan_max_udp_payload) return false;
  std::vector<std::uint8_t> head;
  if (!encode(address, head)) return false;
  head.insert(head.end(), {static_cast<std::uint8_t>(payload.size() >> 8),
                           static_cast<std::uint8_t>(payload.size()), '\r', '\n'});
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

TrojanUdpPacket parse_trojan_udp(std::span<const std::uint8_t> bytes) {
  TrojanUdpPacket p;
  const auto addr = decode(bytes);
  if (addr.status != DecodeStatus::ok) {
    p.status = addr.status;
    return p;
  }
  const std::size_t at = addr.consumed;
  if (bytes.size() < at + 4) {
    p.status = DecodeStatus::incomplete;
    return p;
  }
  const std::size_t len = static_cast<std::size_t>(bytes[at] << 8 | bytes[at + 1]);
  if (!is_crlf(bytes, at + 2)) return p;
  if (bytes.size() < at + 4 + len) {
    p.status = DecodeStatus::incomplete;
    return p;
  }
  p.address = addr.address;
  p.payload = bytes.subspan(at + 4, len);
  p.consumed = at + 4 + len;
  p.status = DecodeStatus::ok;
  return p;
}

}  // namespace clash::proto

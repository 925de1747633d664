/*
 * Reads, edits and builds raw IP packets in byte buffers, keeping no state between calls. parse()
 * checks the lengths in the headers against the buffer and returns offsets that rewrite() and
 * echo_reply() use without checking again, so those two must get the bytes parse() accepted.
 * Checksums go through add(), which sums big-endian 16-bit words and lets carries pile up, and
 * fold(), which brings the carries in and complements. Packets built here are summed in full,
 * while rewrite() only adjusts the sums already there.
 */
#include "tun/ip_packet.hpp"

#include <algorithm>
#include <cstring>

namespace clash::ip {

namespace {

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// An odd last byte counts as the high half of a word, so only the last piece of a chained sum may
// have an odd length. Bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402.
std::uint32_t add(std::span<const std::uint8_t> bytes, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  return sum;
}

// Adding the carry can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1, and the
// result is 0xfffe.
std::uint16_t fold(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The transport checksum over the pseudo-header and segment.
std::uint16_t transport_checksum(std::span<const std::uint8_t> segment, const Address4& source,
                                 const Address4& destination, Protocol protocol) {
  std::uint32_t sum = add(source, 0);
  sum = add(destination, sum);
  sum += static_cast<std::uint32_t>(protocol);
  sum += static_cast<std::uint32_t>(segment.size());
  return fold(add(segment, sum));
}

void fill_ip_header(std::span<std::uint8_t> b, std::size_t total, Protocol protocol, const Address4& source,
                    const Address4& destination) {
  b[0] = 0x45;
  b[1] = 0;
  put16(b, 2, static_cast<std::uint16_t>(total));
  put16(b, 4, 0);
  put16(b, 6, 0x4000);  // don't fragment
  b[8] = 64;
  b[9] = static_cast<std::uint8_t>(protocol);
  // The checksum field must be zero while the header is summed, and the sum comes last because it
  // covers the addresses.
  put16(b, 10, 0);
  std::memcpy(&b[12], source.data(), 4);
  std::memcpy(&b[16], destination.data(), 4);
  put16(b, 10, checksum(b.first(20)));
}

}  // namespace

std::uint16_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum) { return fold(add(bytes, sum)); }

int version(std::span<const std::uint8_t> bytes) { return bytes.empty() ? 0 : bytes[0] >> 4; }

std::optional<Packet4> parse(std::span<const std::uint8_t> b) {
  if (b.size() < 20 || version(b) != 4) return std::nullopt;
  Packet4 p;
  // The low nibble counts 32-bit words: 0x45 gives 20 bytes, 0x4f gives 60.
  p.header_size = static_cast<std::size_t>(b[0] & 0x0f) * 4;
  const std::size_t total = get16(b, 2);
  // A buffer longer than the total length is accepted and the surplus stays out of segment; a
  // shorter one means a cut-off packet.
  if (p.header_size < 20 || total < p.header_size || total > b.size()) return std::nullopt;
  // Fragments carry no ports past the first; the device's MTU keeps them rare.
  if ((get16(b, 6) & 0x3fff) != 0) return std::nullopt;
  std::memcpy(p.source.address.data(), &b[12], 4);
  std::memcpy(p.destination.address.data(), &b[16], 4);
  const auto segment = b.subspan(p.header_size, total - p.header_size);
  switch (b[9]) {
    case static_cast<std::uint8_t>(Protocol::tcp): {
      if (segment.size() < 20) return std::nullopt;
      // The high nibble is the TCP header's length in 32-bit words, options included: 0x80 gives
      // 32 bytes.
      const std::size_t offset = static_cast<std::size_t>(segment[12] >> 4) * 4;
      if (offset < 20 || offset > segment.size()) return std::nullopt;
      p.protocol = Protocol::tcp;
      p.source.port = get16(segment, 0);
      p.destination.port = get16(segment, 2);
      p.tcp_flags = segment[13];
      p.payload_at = p.header_size + offset;
      return p;
    }
    case static_cast<std::uint8_t>(Protocol::udp): {
      // UDP's length field counts its own 8-byte header, so less than 8 is malformed.
      if (segment.size() < 8 || get16(segment, 4) < 8 || get16(segment, 4) > segment.size()) return std::nullopt;
      p.protocol = Protocol::udp;
      p.source.port = get16(segment, 0);
      p.destination.port = get16(segment, 2);
      p.payload_at = p.header_size + 8;
      return p;
    }
    case static_cast<std::uint8_t>(Protocol::icmp): {
      if (segment.size() < 8) return std::nullopt;
      p.protocol = Protocol::icmp;
      // Other ICMP messages parse too, with this flag left false.
      p.icmp_echo_request = segment[0] == 8 && segment[1] == 0;
      p.payload_at = p.header_size + 8;
      return p;
    }
    default:
      return std::nullopt;
  }
}

void rewrite(std::span<std::uint8_t> b, const Packet4& p, const Endpoint4& source, const Endpoint4& destination) {
  // The checksums change by what the changed words change (RFC 1624), so a
  // packet's data is never summed again: the same cost for any size.
  std::uint32_t removed = 0, added = 0;
  const auto words = [](std::span<const std::uint8_t> bytes, std::uint32_t& sum) { sum = add(bytes, sum); };
  // Both addresses lie side by side in bytes 12 to 19. The old words must be summed before the
  // copies below overwrite them.
  words(b.subspan(12, 8), removed);
  std::memcpy(&b[12], source.address.data(), 4);
  std::memcpy(&b[16], destination.address.data(), 4);
  words(b.subspan(12, 8), added);
  // Kept before the ports are added to the running sums, because a partial transport checksum
  // covers the addresses alone.
  const std::uint32_t removed_addresses = removed, added_addresses = added;
  const auto adjust = [](std::uint16_t checksum, std::uint32_t old_sum, std::uint32_t new_sum) {
    // ~C' = ~C + ~m + m', summed with end-around carry.
    std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
    while (old_sum >> 16) old_sum = (old_sum & 0xffff) + (old_sum >> 16);
    while (new_sum >> 16) new_sum = (new_sum & 0xffff) + (new_sum >> 16);
    // With checksum 0xfff0 and a word going from 1 to 3: 0x000f + 0xfffe + 3 = 0x10010, which
    // folds to 0x0011 and complements to 0xffee.
    sum += static_cast<std::uint16_t>(~old_sum) + new_sum;
    return fold(sum);
  };
  put16(b, 10, adjust(get16(b, 10), removed, added));
  const std::size_t total = get16(b, 2);
  auto segment = b.subspan(p.header_size, total - p.header_size);
  words(segment.first(4), removed);
  put16(segment, 0, source.port);
  put16(segment, 2, destination.port);
  words(segment.first(4), added);
  // The checksum's offset in the TCP or UDP header. An ICMP packet must not come here: its first
  // four bytes are not ports.
  const std::size_t at = p.protocol == Protocol::tcp ? 16 : 6;
  if (p.checksum_partial) {
    // Only the pseudo-header's addresses are in the field; the ports are
    // summed later with the rest of the segment. The field holds the sum
    // itself, not its complement, so the update goes around a complement.
    put16(segment, at, static_cast<std::uint16_t>(~adjust(static_cast<std::uint16_t>(~get16(segment, at)),
                                                          removed_addresses, added_addresses)));
    return;
  }
  if (p.protocol == Protocol::udp && get16(segment, 6) == 0) return;  // sent without a checksum
  auto sum = adjust(get16(segment, at), removed, added);
  // Zero would tell the receiver that no checksum was sent; 0xffff is the same value in one's
  // complement.
  if (p.protocol == Protocol::udp && sum == 0) sum = 0xffff;
  put16(segment, at, sum);
}

std::vector<std::uint8_t> udp_packet(const Endpoint4& source, const Endpoint4& destination,
                                     std::span<const std::uint8_t> payload) {
  // 28 is the IP header's 20 bytes plus UDP's 8, so 65507 bytes of payload are the most that the
  // 16-bit total length allows.
  if (payload.size() > 65535 - 28) return {};
  const std::size_t total = 28 + payload.size();
  std::vector<std::uint8_t> out(total);
  std::span<std::uint8_t> b(out);
  fill_ip_header(b, total, Protocol::udp, source.address, destination.address);
  auto segment = b.subspan(20);
  put16(segment, 0, source.port);
  put16(segment, 2, destination.port);
  put16(segment, 4, static_cast<std::uint16_t>(8 + payload.size()));
  // With no payload, segment is 8 bytes long and has no element 8 to point at.
  if (!payload.empty()) std::memcpy(&segment[8], payload.data(), payload.size());
  // The checksum field is still zero from the vector's construction, as the sum requires.
  auto sum = transport_checksum(segment, source.address, destination.address, Protocol::udp);
  put16(segment, 6, sum == 0 ? 0xffff : sum);
  return out;
}

std::vector<std::uint8_t> refuse_ipv6(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 40 || version(bytes) != 6) return {};
  const std::uint8_t next = bytes[6];
  // Only the first next-header value is looked at, so a packet with an extension header before TCP
  // or UDP gets no answer.
  if (next != static_cast<std::uint8_t>(Protocol::tcp) && next != static_cast<std::uint8_t>(Protocol::udp)) return {};
  // 48 is the new IPv6 header's 40 bytes plus ICMPv6's 8. A 1500-byte packet is quoted up to byte
  // 1232, a 100-byte one whole.
  const std::size_t quoted = std::min<std::size_t>(bytes.size(), 1280 - 48);
  std::vector<std::uint8_t> out(48 + quoted);
  std::span<std::uint8_t> b(out);
  const std::size_t payload = 8 + quoted;
  b[0] = 0x60;
  put16(b, 4, static_cast<std::uint16_t>(payload));
  b[6] = 58;  // ICMPv6
  b[7] = 64;
  // From the address the packet was for, to its sender.
  std::memcpy(&b[8], &bytes[24], 16);
  std::memcpy(&b[24], &bytes[8], 16);
  b[40] = 1;  // destination unreachable
  b[41] = 1;  // communication administratively prohibited
  std::memcpy(&b[48], bytes.data(), quoted);
  // Unlike ICMP over IPv4, ICMPv6 also sums a pseudo-header: both addresses, the payload length
  // and the next-header value.
  std::uint32_t sum = add(b.subspan(8, 32), 0);
  sum += static_cast<std::uint32_t>(payload);
  sum += 58;
  put16(b, 42, fold(add(b.subspan(40), sum)));
  return out;
}

std::vector<std::uint8_t> echo_reply(std::span<const std::uint8_t> bytes, const Packet4& p) {
  // The length comes from the header, so bytes past the packet's end are not echoed. IP options
  // are not copied either.
  const std::size_t total = get16(bytes, 2);
  const auto request = bytes.subspan(p.header_size, total - p.header_size);
  std::vector<std::uint8_t> out(20 + request.size());
  std::span<std::uint8_t> b(out);
  fill_ip_header(b, out.size(), Protocol::icmp, p.destination.address, p.source.address);
  auto icmp = b.subspan(20);
  std::memcpy(icmp.data(), request.data(), request.size());
  icmp[0] = 0;  // echo reply, same identifier, sequence and data
  // The copied checksum is the request's and would spoil the new sum if left in.
  put16(icmp, 2, 0);
  put16(icmp, 2, checksum(icmp));
  return out;
}

}  // namespace clash::ip

#pragma once

// IPv4 packets as the TUN device carries them (no extra header): reading the
// fields the inbound needs, rewriting addresses and ports with correct
// checksums, and building the packets the engine sends back (UDP answers,
// ICMP echo replies). Pure functions over bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clash::ip {

using Address4 = std::array<std::uint8_t, 4>;

struct Endpoint4 {
  Address4 address{};
  std::uint16_t port = 0;
  bool operator==(const Endpoint4&) const = default;
  auto operator<=>(const Endpoint4&) const = default;
};

enum class Protocol : std::uint8_t { icmp = 1, tcp = 6, udp = 17 };

struct Packet4 {
  Protocol protocol{};
  Endpoint4 source;       // port 0 for ICMP
  Endpoint4 destination;
  std::size_t header_size = 0;   // the IP header's
  std::size_t payload_at = 0;    // the transport payload's offset (UDP data, TCP segment data)
  std::uint8_t tcp_flags = 0;
  bool icmp_echo_request = false;
  // Set by the reader, not by parse(): the transport checksum is partial, as
  // a device with checksum offload hands it over. The field then holds the
  // pseudo-header's sum alone (not complemented), and whoever takes the
  // packet sums the segment from the transport header on into it.
  bool checksum_partial = false;
};

// What leads each packet on a TUN device opened with IFF_VNET_HDR: the
// virtio_net_hdr of <linux/virtio_net.h> (which C++ cannot include, a field
// there is named "class"), in the host's byte order as the device uses it.
struct VnetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = 0;       // 0: a single packet; 1: TCP over IPv4 in gso_size pieces
  std::uint16_t header_length = 0;  // of the headers repeated in each piece
  std::uint16_t gso_size = 0;
  std::uint16_t csum_start = 0;     // with needs_checksum: sum from here on...
  std::uint16_t csum_offset = 0;    // ...into the field this far past csum_start
  static constexpr std::uint8_t needs_checksum = 1;
  static constexpr std::uint8_t gso_tcp4 = 1;
};
static_assert(sizeof(VnetHeader) == 10);

inline constexpr std::uint8_t tcp_syn = 0x02;
inline constexpr std::uint8_t tcp_ack = 0x10;

// Nothing for what is not a whole, unfragmented IPv4 ICMP, TCP or UDP packet.
std::optional<Packet4> parse(std::span<const std::uint8_t> bytes);
// The IP version nibble: 4, 6, or 0 when empty.
int version(std::span<const std::uint8_t> bytes);

// Sets source and destination of a TCP or UDP packet parsed as packet and
// fixes both checksums; a partial one stays partial and right for the new ends.
void rewrite(std::span<std::uint8_t> bytes, const Packet4& packet, const Endpoint4& source,
             const Endpoint4& destination);

// A UDP datagram from source to destination carrying payload; empty when it cannot fit.
std::vector<std::uint8_t> udp_packet(const Endpoint4& source, const Endpoint4& destination,
                                     std::span<const std::uint8_t> payload);
// The echo reply to an echo request parsed as packet.
std::vector<std::uint8_t> echo_reply(std::span<const std::uint8_t> bytes, const Packet4& packet);

// For an IPv6 TCP or UDP packet: the ICMPv6 "communication administratively
// prohibited" error (RFC 4443) that refuses it, quoting as much of it as fits
// in 1280 bytes; empty for anything else (never an error about an error).
std::vector<std::uint8_t> refuse_ipv6(std::span<const std::uint8_t> bytes);

// The Internet checksum (RFC 1071) of bytes, starting from a partial sum.
std::uint16_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);

}  // namespace clash::ip

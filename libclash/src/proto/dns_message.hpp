#pragma once

// DNS messages (RFC 1035): queries, responses with name compression, A,
// AAAA and CNAME records with their TTLs, and the two-byte length prefix of
// DNS over TCP (RFC 7766). Pure: bytes in, bytes out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "proto/socks_address.hpp"

namespace clash::proto {

namespace dns_type {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t cname = 5;
inline constexpr std::uint16_t aaaa = 28;
}  // namespace dns_type

namespace dns_rcode {
inline constexpr std::uint8_t no_error = 0;
inline constexpr std::uint8_t server_failure = 2;
inline constexpr std::uint8_t name_error = 3;
}  // namespace dns_rcode

struct DnsQuestion {
  std::string name;  // without the trailing dot
  std::uint16_t type = dns_type::a;
  std::uint16_t klass = 1;
};

struct DnsRecord {
  std::string name;
  std::uint16_t type = dns_type::a;
  std::uint16_t klass = 1;
  std::uint32_t ttl = 0;
  std::string address;             // A and AAAA, as text
  std::string target;              // CNAME
  std::vector<std::uint8_t> data;  // the raw data of any other type
};

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<DnsQuestion> questions;
  std::vector<DnsRecord> answers;
  std::vector<DnsRecord> authorities;
  std::vector<DnsRecord> additionals;

  bool is_response() const { return (flags & 0x8000) != 0; }
  bool truncated() const { return (flags & 0x0200) != 0; }
  std::uint8_t rcode() const { return static_cast<std::uint8_t>(flags & 0x000F); }
};

// A recursive query for one name; false (out unchanged) for a name that is
// not a valid host name on the wire (empty label, label over 63, over 253).
bool generate_dns_query(std::uint16_t id, std::string_view name, std::uint16_t type, std::vector<std::uint8_t>& out);

// Any message; nullopt when it is cut short, loops through compression
// pointers, or has names over 255 bytes.
std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> bytes);

// Writes a message (questions and answers only, for local responders);
// names equal to the first question's name are compressed to a pointer.
bool generate_dns_message(const DnsMessage& message, std::vector<std::uint8_t>& out);

struct DnsAddresses {
  std::vector<std::string> addresses;
  std::uint32_t ttl = 0;  // the smallest TTL along the CNAME chain
};
// The A or AAAA addresses for name in the answers, following CNAMEs.
DnsAddresses dns_addresses(const DnsMessage& message, std::string_view name, std::uint16_t type);

// DNS over TCP framing.
bool frame_dns_tcp(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& out);
struct DnsTcpFrame {
  DecodeStatus status = DecodeStatus::incomplete;
  std::span<const std::uint8_t> message;  // into the input
  std::size_t consumed = 0;
};
DnsTcpFrame parse_dns_tcp(std::span<const std::uint8_t> bytes);

}  // namespace clash::proto

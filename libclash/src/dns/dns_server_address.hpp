#pragma once

// One entry of a profile's nameserver lists: "1.1.1.1", "1.1.1.1:53",
// "udp://...", "tcp://...", "https://host[:port]/path".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

struct DnsServerAddress {
  enum class Kind { udp, tcp, https };
  Kind kind = Kind::udp;
  std::string host;  // an IP for udp and tcp; a name or IP for https
  std::uint16_t port = 53;
  std::string path;  // https only

  // nullopt for forms this engine does not speak (tls://, quic://, dhcp://) or malformed text.
  static std::optional<DnsServerAddress> parse(std::string_view text);
};

}  // namespace clash

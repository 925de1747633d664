#pragma once

// What the engine asks the privileged TUN helper for, and the wire form of
// the ask: "key=value" lines ended by an empty line. The helper runs as root,
// so parse() checks every field and refuses anything it does not know.
// Plain C++ and libc only: the helper builds this file without the engine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clash {

struct TunPrefix {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // as written, host bits kept (an interface address)
  int length = 0;

  static std::optional<TunPrefix> parse(std::string_view text);
  std::string text() const;
  // The network: host bits cleared.
  TunPrefix network() const;
  bool overlaps(const TunPrefix& other) const;
};

struct TunRequest {
  std::string name = "tavro0";
  TunPrefix address4 = *TunPrefix::parse("198.18.0.1/30");
  std::optional<TunPrefix> address6;
  int mtu = 9000;
  bool auto_route = false;
  // The device hands over and takes back packets of up to 64 KiB, each led by
  // a virtio_net_hdr (IFF_VNET_HDR), with checksum and TCP segmentation offload.
  bool offload = false;
  // With auto_route: no rule lets the main table's other routes (local
  // networks, other interfaces) pass the device; only the excludes do.
  bool strict_route = false;
  // Networks that keep using the main table: node servers, chosen local networks.
  std::vector<TunPrefix> excludes;
};

inline constexpr std::size_t kTunRequestMaxBytes = 16 * 1024;
inline constexpr std::size_t kTunMaxExcludes = 256;
inline constexpr int kTunMinMtu = 576;
inline constexpr int kTunMinMtu6 = 1280;
inline constexpr int kTunMaxMtu = 65535;

std::string encode_tun_request(const TunRequest& request);
// The request, or a one-line reason for refusing it.
std::variant<TunRequest, std::string> parse_tun_request(std::string_view text);
// Linux interface names: 1..15 of [A-Za-z0-9_.-], not starting with '-' or '.'.
bool valid_interface_name(std::string_view name);

}  // namespace clash

#include "proto/tun_request.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <set>

namespace clash {

namespace {

std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

}  // namespace

std::optional<TunPrefix> TunPrefix::parse(std::string_view text) {
  const auto slash = text.find('/');
  const std::string host(text.substr(0, slash));
  TunPrefix prefix;
  if (inet_pton(AF_INET, host.c_str(), prefix.address.data()) == 1) {
    prefix.v6 = false;
  } else if (inet_pton(AF_INET6, host.c_str(), prefix.address.data()) == 1) {
    prefix.v6 = true;
  } else {
    return std::nullopt;
  }
  const int bits = prefix.v6 ? 128 : 32;
  if (slash == std::string_view::npos) {
    prefix.length = bits;
    return prefix;
  }
  const auto length = parse_int(text.substr(slash + 1), 0, bits);
  if (!length) return std::nullopt;
  prefix.length = *length;
  return prefix;
}

std::string TunPrefix::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, address.data(), buffer, sizeof buffer);
  return std::string(buffer) + "/" + std::to_string(length);
}

TunPrefix TunPrefix::network() const {
  TunPrefix out = *this;
  for (int i = 0; i < 16; ++i) {
    const int keep = length - i * 8;
    if (keep >= 8) continue;
    out.address[i] = keep <= 0 ? 0 : static_cast<std::uint8_t>(out.address[i] & (0xff << (8 - keep)));
  }
  return out;
}

bool TunPrefix::overlaps(const TunPrefix& other) const {
  if (v6 != other.v6) return false;
  TunPrefix a = *this;
  TunPrefix b = other;
  a.length = b.length = std::min(length, other.length);
  return a.network().address == b.network().address;
}

bool valid_interface_name(std::string_view name) {
  if (name.empty() || name.size() > 15 || name.front() == '-' || name.front() == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string encode_tun_request(const TunRequest& request) {
  std::string out = "name=" + request.name + "\n";
  out += "address=" + request.address4.text() + "\n";
  if (request.address6) out += "address6=" + request.address6->text() + "\n";
  out += "mtu=" + std::to_string(request.mtu) + "\n";
  out += std::string("auto-route=") + (request.auto_route ? "true" : "false") + "\n";
  if (request.offload) out += "offload=true\n";
  if (request.strict_route) out += "strict-route=true\n";
  for (const auto& e : request.excludes) out += "exclude=" + e.text() + "\n";
  out += "\n";
  return out;
}

std::variant<TunRequest, std::string> parse_tun_request(std::string_view text) {
  if (text.size() > kTunRequestMaxBytes) return std::string("request too long");
  TunRequest request;
  request.excludes.clear();
  std::set<std::string_view> seen;
  bool ended = false;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return std::string("request line without end");
    const auto line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (line.empty()) {
      ended = true;
      break;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return "malformed line: " + std::string(line.substr(0, 64));
    const auto key = line.substr(0, equals);
    const auto value = line.substr(equals + 1);
    if (key != "exclude" && !seen.insert(key).second) return "repeated key: " + std::string(key);
    const auto bad = [&] { return "invalid " + std::string(key) + ": " + std::string(value.substr(0, 64)); };
    if (key == "name") {
      if (!valid_interface_name(value)) return bad();
      request.name = value;
    } else if (key == "address") {
      const auto prefix = TunPrefix::parse(value);
      // The device needs its own address and a peer inside the network.
      if (!prefix || prefix->v6 || prefix->length < 8 || prefix->length > 30 ||
          prefix->network().address == prefix->address)
        return bad();
      request.address4 = *prefix;
    } else if (key == "address6") {
      const auto prefix = TunPrefix::parse(value);
      if (!prefix || !prefix->v6 || prefix->length < 8 || prefix->length > 126 ||
          prefix->network().address == prefix->address)
        return bad();
      request.address6 = *prefix;
    } else if (key == "mtu") {
      const auto mtu = parse_int(value, kTunMinMtu, kTunMaxMtu);
      if (!mtu) return bad();
      request.mtu = *mtu;
    } else if (key == "auto-route") {
      const auto on = parse_bool(value);
      if (!on) return bad();
      request.auto_route = *on;
    } else if (key == "offload") {
      const auto on = parse_bool(value);
      if (!on) return bad();
      request.offload = *on;
    } else if (key == "strict-route") {
      const auto on = parse_bool(value);
      if (!on) return bad();
      request.strict_route = *on;
    } else if (key == "exclude") {
      const auto prefix = TunPrefix::parse(value);
      // A /0 exclude would keep every packet outside the device.
      if (!prefix || prefix->length == 0) return bad();
      if (request.excludes.size() == kTunMaxExcludes) return std::string("too many excludes");
      request.excludes.push_back(prefix->network());
    } else {
      return "unknown key: " + std::string(key.substr(0, 64));
    }
  }
  if (!ended) return std::string("request without end");
  if (!text.empty()) return std::string("data after the request");
  if (request.address6 && request.mtu < kTunMinMtu6) return std::string("IPv6 needs an mtu of at least 1280");
  return request;
}

}  // namespace clash

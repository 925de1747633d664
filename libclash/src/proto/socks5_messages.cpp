#include "proto/socks5_messages.hpp"

#include <algorithm>

namespace clash::socks5 {

namespace {

Status from_decode(proto::DecodeStatus s) {
  switch (s) {
    case proto::DecodeStatus::ok: return Status::ok;
    case proto::DecodeStatus::incomplete: return Status::incomplete;
    default: return Status::invalid;
  }
}

}  // namespace

Greeting parse_greeting(std::span<const std::uint8_t> bytes) {
  Greeting g;
  if (bytes.size() < 2) {
    g.status = bytes.empty() || bytes[0] == version ? Status::incomplete : Status::invalid;
    return g;
  }
  if (bytes[0] != version || bytes[1] == 0) return g;
  const std::size_t n = bytes[1];
  if (bytes.size() < 2 + n) {
    g.status = Status::incomplete;
    return g;
  }
  g.methods.assign(bytes.begin() + 2, bytes.begin() + 2 + static_cast<std::ptrdiff_t>(n));
  g.consumed = 2 + n;
  g.status = Status::ok;
  return g;
}

std::uint8_t choose_method(const std::vector<std::uint8_t>& offered, bool password_required) {
  const auto want = password_required ? method_password : method_none;
  return std::find(offered.begin(), offered.end(), want) != offered.end() ? want : method_unacceptable;
}

Credentials parse_credentials(std::span<const std::uint8_t> bytes) {
  Credentials c;
  if (bytes.empty()) {
    c.status = Status::incomplete;
    return c;
  }
  if (bytes[0] != 0x01) return c;
  if (bytes.size() < 2) {
    c.status = Status::incomplete;
    return c;
  }
  const std::size_t ulen = bytes[1];
  if (ulen == 0) return c;
  if (bytes.size() < 2 + ulen + 1) {
    c.status = Status::incomplete;
    return c;
  }
  const std::size_t plen = bytes[2 + ulen];
  if (bytes.size() < 3 + ulen + plen) {
    c.status = Status::incomplete;
    return c;
  }
  c.username.assign(reinterpret_cast<const char*>(bytes.data() + 2), ulen);
  c.password.assign(reinterpret_cast<const char*>(bytes.data() + 3 + ulen), plen);
  c.consumed = 3 + ulen + plen;
  c.status = Status::ok;
  return c;
}

std::vector<std::uint8_t> credentials_status(bool accepted) {
  return {0x01, static_cast<std::uint8_t>(accepted ? 0x00 : 0x01)};
}

Request parse_request(std::span<const std::uint8_t> bytes) {
  Request r;
  if (bytes.size() < 4) {
    r.status = bytes.empty() || bytes[0] == version ? Status::incomplete : Status::invalid;
    return r;
  }
  if (bytes[0] != version || bytes[2] != 0x00) return r;
  const auto decoded = proto::decode(bytes.subspan(3));
  r.status = from_decode(decoded.status);
  if (r.status != Status::ok) return r;
  r.command = bytes[1];
  r.address = decoded.address;
  r.consumed = 3 + decoded.consumed;
  return r;
}

std::vector<std::uint8_t> make_reply(Reply reply, const proto::SocksAddress& bound) {
  std::vector<std::uint8_t> out{version, static_cast<std::uint8_t>(reply), 0x00};
  if (!proto::encode(bound, out)) {
    const std::uint8_t zero[] = {0x01, 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), std::begin(zero), std::end(zero));
  }
  return out;
}

std::vector<std::uint8_t> make_greeting(bool offer_password) {
  if (offer_password) return {version, 0x02, method_none, method_password};
  return {version, 0x01, method_none};
}

std::optional<std::vector<std::uint8_t>> make_credentials(std::string_view username, std::string_view password) {
  if (username.empty() || username.size() > 255 || password.size() > 255) return std::nullopt;
  std::vector<std::uint8_t> out{0x01, static_cast<std::uint8_t>(username.size())};
  out.insert(out.end(), username.begin(), username.end());
  out.push_back(static_cast<std::uint8_t>(password.size()));
  out.insert(out.end(), password.begin(), password.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> make_request(std::uint8_t command, const proto::SocksAddress& address) {
  std::vector<std::uint8_t> out{version, command, 0x00};
  if (!proto::encode(address, out)) return std::nullopt;
  return out;
}

ServerReply parse_reply(std::span<const std::uint8_t> bytes) {
  ServerReply r;
  if (bytes.size() < 4) {
    r.status = bytes.empty() || bytes[0] == version ? Status::incomplete : Status::invalid;
    return r;
  }
  if (bytes[0] != version) return r;
  const auto decoded = proto::decode(bytes.subspan(3));
  r.status = from_decode(decoded.status);
  if (r.status != Status::ok) return r;
  r.reply = bytes[1];
  r.bound = decoded.address;
  r.consumed = 3 + decoded.consumed;
  return r;
}

}  // namespace clash::socks5

#include "proto/dns_message.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <utility>
#include <cctype>

namespace clash::proto {

namespace {

constexpr std::size_t max_name = 255;

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

bool encode_name(std::string_view name, std::vector<std::uint8_t>& out) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::vector<std::uint8_t> wire;
  while (true) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    wire.push_back(static_cast<std::uint8_t>(label.size()));
    wire.insert(wire.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  wire.push_back(0);
  out.insert(out.end(), wire.begin(), wire.end());
  return true;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  std::uint16_t u16() {
    if (!need(2)) return 0;
    const auto v = static_cast<std::uint16_t>(b_[at_] << 8 | b_[at_ + 1]);
    at_ += 2;
    return v;
  }
  std::uint32_t u32() {
    const std::uint32_t high = u16();
    return high << 16 | u16();
  }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (!need(n)) return {};
    const auto s = b_.subspan(at_, n);
    at_ += n;
    return s;
  }

  // A name at the cursor; pointers may only go backwards, which rules out loops.
  std::string name() {
    std::string out;
    std::size_t pos = at_;
    std::size_t wire_len = 1;
    bool jumped = false;
    while (true) {
      if (pos >= b_.size()) return fail();
      const std::uint8_t len = b_[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= b_.size()) return fail();
        const std::size_t target = static_cast<std::size_t>((len & 0x3F) << 8 | b_[pos + 1]);
        if (target >= pos) return fail();
        if (!jumped) at_ = pos + 2;
        jumped = true;
        pos = target;
        continue;
      }
      if (len & 0xC0) return fail();  // the reserved label types
      if (len == 0) {
        if (!jumped) at_ = pos + 1;
        return out;
      }
      if (pos + 1 + len > b_.size()) return fail();
      wire_len += 1u + len;
      if (wire_len > max_name) return fail();
      if (!out.empty()) out.push_back('.');
      out.append(reinterpret_cast<const char*>(b_.data() + pos + 1), len);
      pos += 1u + len;
    }
  }

 private:
  bool need(std::size_t n) {
    if (!ok_ || b_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::string fail() {
    ok_ = false;
    return {};
  }
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

bool read_record(Reader& r, std::span<const std::uint8_t> message, DnsRecord& rec) {
  rec.name = r.name();
  rec.type = r.u16();
  rec.klass = r.u16();
  rec.ttl = r.u32();
  const std::uint16_t len = r.u16();
  const std::size_t data_at = r.at();
  const auto data = r.bytes(len);
  if (!r.ok()) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (rec.type == dns_type::a && rec.klass == 1) {
    if (len != 4) return false;
    inet_ntop(AF_INET, data.data(), text, sizeof text);
    rec.address = text;
  } else if (rec.type == dns_type::aaaa && rec.klass == 1) {
    if (len != 16) return false;
    inet_ntop(AF_INET6, data.data(), text, sizeof text);
    rec.address = text;
  } else if (rec.type == dns_type::cname) {
    // The target may point anywhere earlier in the message, so read it in place.
    Reader inner(message);
    inner.bytes(data_at);
    rec.target = inner.name();
    if (!inner.ok() || inner.at() != data_at + len) return false;
  } else {
    rec.data.assign(data.begin(), data.end());
  }
  return true;
}

}  // namespace

bool generate_dns_query(std::uint16_t id, std::string_view name, std::uint16_t type, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> q;
  put16(q, id);
  put16(q, 0x0100);  // recursion desired
  put16(q, 1);
  put16(q, 0);
  put16(q, 0);
  put16(q, 0);
  if (!encode_name(name, q)) return false;
  put16(q, type);
  put16(q, 1);
  out.insert(out.end(), q.begin(), q.end());
  return true;
}

std::optional<DnsMessage> parse_dns_message(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  DnsMessage m;
  m.id = r.u16();
  m.flags = r.u16();
  const std::uint16_t qd = r.u16(), an = r.u16(), ns = r.u16(), ar = r.u16();
  if (!r.ok()) return std::nullopt;
  // Each question takes at least 5 bytes and each record 11: bound the
  // counts by the size before reserving anything.
  if (qd * 5u + (an + ns + ar) * 11u > bytes.size()) return std::nullopt;
  for (std::uint16_t i = 0; i < qd; ++i) {
    DnsQuestion q;
    q.name = r.name();
    q.type = r.u16();
    q.klass = r.u16();
    if (!r.ok()) return std::nullopt;
    m.questions.push_back(std::move(q));
  }
  for (auto [count, section] : {std::pair{an, &m.answers}, std::pair{ns, &m.authorities}, std::pair{ar, &m.additionals}}) {
    for (std::uint16_t i = 0; i < count; ++i) {
      DnsRecord rec;
      if (!read_record(r, bytes, rec)) return std::nullopt;
      section->push_back(std::move(rec));
    }
  }
  return m;
}

bool generate_dns_message(const DnsMessage& m, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> w;
  put16(w, m.id);
  put16(w, m.flags);
  put16(w, static_cast<std::uint32_t>(m.questions.size()));
  put16(w, static_cast<std::uint32_t>(m.answers.size()));
  put16(w, 0);
  put16(w, 0);
  for (const auto& q : m.questions) {
    if (!encode_name(q.name, w)) return false;
    put16(w, q.type);
    put16(w, q.klass);
  }
  const std::string_view first = m.questions.empty() ? std::string_view() : m.questions.front().name;
  auto name = [&](std::string_view n) {
    if (!first.empty() && same_name(n, first)) {
      w.insert(w.end(), {0xC0, 0x0C});  // the first question's name sits right after the header
      return true;
    }
    return encode_name(n, w);
  };
  for (const auto& rec : m.answers) {
    if (!name(rec.name)) return false;
    put16(w, rec.type);
    put16(w, rec.klass);
    put32(w, rec.ttl);
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 16> ip{};
    if (rec.type == dns_type::a) {
      if (inet_pton(AF_INET, rec.address.c_str(), ip.data()) != 1) return false;
      data.assign(ip.begin(), ip.begin() + 4);
    } else if (rec.type == dns_type::aaaa) {
      if (inet_pton(AF_INET6, rec.address.c_str(), ip.data()) != 1) return false;
      data.assign(ip.begin(), ip.end());
    } else if (rec.type == dns_type::cname) {
      if (!encode_name(rec.target, data)) return false;
    } else {
      data = rec.data;
    }
    if (data.size() > 0xFFFF) return false;
    put16(w, static_cast<std::uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
  }
  out.insert(out.end(), w.begin(), w.end());
  return true;
}

DnsAddresses dns_addresses(const DnsMessage& m, std::string_view name, std::uint16_t type) {
  DnsAddresses r;
  std::string current(name);
  if (!current.empty() && current.back() == '.') current.pop_back();
  bool any = false;
  auto take_ttl = [&](std::uint32_t ttl) {
    r.ttl = any ? std::min(r.ttl, ttl) : ttl;
    any = true;
  };
  // Bounded: a chain cannot be longer than the answer list.
  for (std::size_t hop = 0; hop <= m.answers.size(); ++hop) {
    bool followed = false;
    for (const auto& rec : m.answers) {
      if (!same_name(rec.name, current)) continue;
      if (rec.type == type && !rec.address.empty()) {
        r.addresses.push_back(rec.address);
        take_ttl(rec.ttl);
      } else if (rec.type == dns_type::cname && !followed) {
        take_ttl(rec.ttl);
        current = rec.target;
        followed = true;
      }
    }
    if (!r.addresses.empty() || !followed) break;
  }
  if (r.addresses.empty()) r.ttl = 0;
  return r;
}

bool frame_dns_tcp(std::span<const std::uint8_t> message, std::vector<std::uint8_t>& out) {
  if (message.size() > 0xFFFF) return false;
  put16(out, static_cast<std::uint32_t>(message.size()));
  out.insert(out.end(), message.begin(), message.end());
  return true;
}

DnsTcpFrame parse_dns_tcp(std::span<const std::uint8_t> bytes) {
  DnsTcpFrame f;
  if (bytes.size() < 2) return f;
  const std::size_t len = static_cast<std::size_t>(bytes[0] << 8 | bytes[1]);
  if (bytes.size() < 2 + len) return f;
  f.message = bytes.subspan(2, len);
  f.consumed = 2 + len;
  f.status = DecodeStatus::ok;
  return f;
}

}  // namespace clash::proto

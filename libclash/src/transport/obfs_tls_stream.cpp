#include "transport/obfs_tls_stream.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <chrono>

namespace clash {

namespace {
constexpr std::uint8_t change_cipher_spec = 0x14;
constexpr std::uint8_t alert = 0x15;
constexpr std::uint8_t handshake = 0x16;
constexpr std::uint8_t application_data = 0x17;
constexpr std::size_t max_record = 16384;
constexpr std::size_t max_ticket = 2048;  // the first write is a short request header

// A browser-like offer: the suites, groups and signature schemes a common
// TLS 1.2 client lists, so the hello does not stand out by its shape.
constexpr std::uint8_t cipher_suites[] = {
    0xc0, 0x2c, 0xc0, 0x30, 0x00, 0x9f, 0xcc, 0xa9, 0xcc, 0xa8, 0xcc, 0xaa, 0xc0, 0x2b, 0xc0, 0x2f,
    0x00, 0x9e, 0xc0, 0x24, 0xc0, 0x28, 0x00, 0x6b, 0xc0, 0x23, 0xc0, 0x27, 0x00, 0x67, 0xc0, 0x0a,
    0xc0, 0x14, 0x00, 0x39, 0xc0, 0x09, 0xc0, 0x13, 0x00, 0x33, 0x00, 0x9d, 0x00, 0x9c, 0x00, 0x3d,
    0x00, 0x3c, 0x00, 0x35, 0x00, 0x2f, 0x00, 0xff};
constexpr std::uint8_t other_extensions[] = {
    0x00, 0x0b, 0x00, 0x04, 0x03, 0x00, 0x01, 0x02,                                      // point formats
    0x00, 0x0a, 0x00, 0x0a, 0x00, 0x08, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x19, 0x00, 0x18,  // groups
    0x00, 0x0d, 0x00, 0x20, 0x00, 0x1e, 0x06, 0x01, 0x06, 0x02, 0x06, 0x03, 0x05, 0x01,  // signatures
    0x05, 0x02, 0x05, 0x03, 0x04, 0x01, 0x04, 0x02, 0x04, 0x03, 0x03, 0x01, 0x03, 0x02,
    0x03, 0x03, 0x02, 0x01, 0x02, 0x02, 0x02, 0x03,
    0x00, 0x16, 0x00, 0x00,  // encrypt-then-MAC
    0x00, 0x17, 0x00, 0x00,  // extended master secret
};

void put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_random(std::vector<std::uint8_t>& out, std::size_t n) {
  const auto at = out.size();
  out.resize(at + n);
  RAND_bytes(out.data() + at, static_cast<int>(n));
}

void application_records(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  while (!plain.empty()) {
    const auto n = std::min(plain.size(), max_record);
    out.insert(out.end(), {application_data, 0x03, 0x03});
    put16(out, n);
    out.insert(out.end(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
    plain = plain.subspan(n);
  }
}
}  // namespace

ObfsTlsStream::ObfsTlsStream(std::unique_ptr<ProxyStream> inner, std::string host)
    : FramedStream(std::move(inner)), host_(std::move(host)) {}

void ObfsTlsStream::client_hello(std::span<const std::uint8_t> ticket, std::vector<std::uint8_t>& out) const {
  std::vector<std::uint8_t> ext;
  ext.insert(ext.end(), {0x00, 0x23});  // session ticket
  put16(ext, ticket.size());
  ext.insert(ext.end(), ticket.begin(), ticket.end());
  ext.insert(ext.end(), {0x00, 0x00});  // server name
  put16(ext, host_.size() + 5);
  put16(ext, host_.size() + 3);
  ext.push_back(0x00);  // host name
  put16(ext, host_.size());
  ext.insert(ext.end(), host_.begin(), host_.end());
  ext.insert(ext.end(), std::begin(other_extensions), std::end(other_extensions));

  std::vector<std::uint8_t> body{0x03, 0x03};
  const auto now = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  body.insert(body.end(), {static_cast<std::uint8_t>(now >> 24), static_cast<std::uint8_t>(now >> 16),
                           static_cast<std::uint8_t>(now >> 8), static_cast<std::uint8_t>(now)});
  put_random(body, 28);
  body.push_back(32);  // session ID
  put_random(body, 32);
  put16(body, sizeof cipher_suites);
  body.insert(body.end(), std::begin(cipher_suites), std::end(cipher_suites));
  body.insert(body.end(), {0x01, 0x00});  // no compression
  put16(body, ext.size());
  body.insert(body.end(), ext.begin(), ext.end());

  out.insert(out.end(), {handshake, 0x03, 0x01});
  put16(out, body.size() + 4);
  out.push_back(0x01);  // ClientHello
  out.push_back(static_cast<std::uint8_t>(body.size() >> 16));
  put16(out, body.size() & 0xffff);
  out.insert(out.end(), body.begin(), body.end());
}

bool ObfsTlsStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  if (!hello_sent_) {
    hello_sent_ = true;
    const auto n = std::min(plain.size(), max_ticket);
    client_hello(plain.first(n), out);
    plain = plain.subspan(n);
  }
  application_records(plain, out);
  return true;
}

proto::DecodeStatus ObfsTlsStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  pending_.insert(pending_.end(), wire.begin(), wire.end());
  std::size_t pos = 0;
  while (!ended_ && pending_.size() - pos >= 5) {
    const auto* p = pending_.data() + pos;
    const std::size_t len = static_cast<std::size_t>(p[3]) << 8 | p[4];
    if (p[1] != 0x03 || len > max_record + 2048) return proto::DecodeStatus::invalid;
    if (pending_.size() - pos < 5 + len) break;
    switch (p[0]) {
      case change_cipher_spec: server_ccs_seen_ = true; break;
      case handshake:  // the ServerHello before the ChangeCipherSpec, data after it
        if (server_ccs_seen_) out.insert(out.end(), p + 5, p + 5 + len);
        break;
      case application_data:
        if (!server_ccs_seen_) return proto::DecodeStatus::invalid;
        out.insert(out.end(), p + 5, p + 5 + len);
        break;
      case alert: ended_ = true; break;
      default: return proto::DecodeStatus::invalid;
    }
    pos += 5 + len;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
  return proto::DecodeStatus::ok;
}

}  // namespace clash

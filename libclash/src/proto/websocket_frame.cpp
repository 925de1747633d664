#include "proto/websocket_frame.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "crypto/digest.hpp"
#include "net/ascii_case.hpp"

namespace clash::proto {

namespace {

constexpr std::size_t max_handshake = 16 * 1024;

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (ascii_lower(trim(list.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool clean(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

bool is_control(WebSocketOpcode op) { return static_cast<std::uint8_t>(op) >= 0x8; }

}  // namespace

std::string generate_websocket_key() {
  std::array<std::uint8_t, 16> nonce{};
  crypto::random_bytes(nonce);
  return base64(nonce);
}

std::string websocket_accept(std::string_view key) {
  std::string in(key);
  in += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return base64(crypto::sha1(crypto::as_bytes(in)));
}

std::string generate_websocket_request(std::string_view host, std::string_view path, std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!clean(host) || !clean(path) || path.find(' ') != std::string_view::npos) return {};
  std::string extra;
  std::string_view host_value = host;
  for (const auto& [name, value] : headers) {
    if (!clean(name) || !clean(value) || name.empty() || name.find(':') != std::string::npos) return {};
    if (ascii_lower(name) == "host") {
      host_value = value;
      continue;
    }
    extra += name + ": " + value + "\r\n";
  }
  std::string r = "GET ";
  r += path.empty() ? std::string_view("/") : path;
  r += " HTTP/1.1\r\nHost: ";
  r += host_value;
  r += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  r += key;
  r += "\r\nSec-WebSocket-Version: 13\r\n";
  r += extra;
  r += "\r\n";
  return r;
}

WebSocketHandshake parse_websocket_response(std::span<const std::uint8_t> bytes, std::string_view key) {
  WebSocketHandshake r;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), max_handshake));
  const auto end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (bytes.size() >= max_handshake) {
      r.status = DecodeStatus::invalid;
      r.error = "handshake answer too long";
    }
    return r;
  }
  r.status = DecodeStatus::invalid;
  auto fail = [&r](std::string why) {
    r.error = std::move(why);
    return r;
  };
  std::string_view head = text.substr(0, end + 2);
  const auto line_end = head.find("\r\n");
  const std::string_view status = head.substr(0, line_end);
  if (status.substr(0, 9) != "HTTP/1.1 " || status.substr(9, 3) != "101")
    return fail("server answered \"" + std::string(status) + "\" instead of switching protocols");
  head.remove_prefix(line_end + 2);
  bool upgrade = false, connection = false, accept = false;
  const std::string expected = websocket_accept(key);
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return fail("malformed header line");
    const std::string name = ascii_lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "upgrade") upgrade = ascii_lower(value) == "websocket";
    else if (name == "connection") connection = has_token(value, "upgrade");
    else if (name == "sec-websocket-accept") accept = value == expected;
  }
  if (!upgrade) return fail("missing Upgrade: websocket");
  if (!connection) return fail("missing Connection: upgrade");
  if (!accept) return fail("wrong Sec-WebSocket-Accept");
  r.status = DecodeStatus::ok;
  r.consumed = end + 4;
  return r;
}

std::size_t write_websocket_frame(WebSocketOpcode opcode, std::span<const std::uint8_t> payload,
                                  const std::array<std::uint8_t, 4>& mask, std::uint8_t* out) {
  std::uint8_t* at = out;
  *at++ = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    *at++ = static_cast<std::uint8_t>(0x80 | n);
  } else if (n <= 0xFFFF) {
    *at++ = 0x80 | 126;
    *at++ = static_cast<std::uint8_t>(n >> 8);
    *at++ = static_cast<std::uint8_t>(n);
  } else {
    *at++ = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<std::uint8_t>(n >> shift);
  }
  at = std::copy(mask.begin(), mask.end(), at);
  // Eight bytes at a time: masking is on the path of every byte sent.
  std::uint8_t pattern[8];
  for (std::size_t i = 0; i < 8; ++i) pattern[i] = mask[i & 3];
  std::uint64_t word_mask;
  std::memcpy(&word_mask, pattern, 8);
  std::size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, payload.data() + i, 8);
    word ^= word_mask;
    std::memcpy(at + i, &word, 8);
  }
  for (; i < payload.size(); ++i) at[i] = payload[i] ^ mask[i & 3];
  return static_cast<std::size_t>(at - out) + payload.size();
}

void write_websocket_frame(WebSocketOpcode opcode, std::span<const std::uint8_t> payload,
                           std::vector<std::uint8_t>& out) {
  std::array<std::uint8_t, 4> mask{};
  crypto::random_bytes(mask);
  const std::size_t start = out.size();
  out.resize(start + payload.size() + websocket_max_client_header);
  out.resize(start + write_websocket_frame(opcode, payload, mask, out.data() + start));
}

DecodeStatus WebSocketDecoder::feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  if (dead_) return DecodeStatus::invalid;
  auto fail = [this] {
    dead_ = true;
    return DecodeStatus::invalid;
  };
  bool produced = false;
  while (!data.empty() && !closed_) {
    if (!in_frame_) {
      // Gather the 2-byte base header, then the extended length.
      auto need = [this]() -> std::size_t {
        if (header_len_ < 2) return 2;
        const std::uint8_t len = header_[1] & 0x7F;
        return 2 + (len == 126 ? 2 : len == 127 ? 8 : 0);
      };
      while (header_len_ < need() && !data.empty()) {
        header_[header_len_++] = data.front();
        data = data.subspan(1);
      }
      if (header_len_ < need()) break;
      const std::uint8_t b0 = header_[0], b1 = header_[1];
      if (b0 & 0x70) return fail();  // no extension was negotiated
      if (b1 & 0x80) return fail();  // servers must not mask
      const auto op = static_cast<WebSocketOpcode>(b0 & 0x0F);
      switch (op) {
        case WebSocketOpcode::continuation: case WebSocketOpcode::text: case WebSocketOpcode::binary:
        case WebSocketOpcode::close: case WebSocketOpcode::ping: case WebSocketOpcode::pong: break;
        default: return fail();
      }
      std::uint64_t len = b1 & 0x7F;
      if (len == 126) len = static_cast<std::uint64_t>(header_[2]) << 8 | header_[3];
      if (len == 127) {
        len = 0;
        for (int i = 2; i < 10; ++i) len = len << 8 | header_[static_cast<std::size_t>(i)];
        if (len >> 63) return fail();
      }
      if (is_control(op) && (len > 125 || !(b0 & 0x80))) return fail();
      opcode_ = op;
      remaining_ = len;
      in_frame_ = true;
      header_len_ = 0;
      control_.clear();
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size()));
    if (is_control(opcode_)) {
      control_.insert(control_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (n > 0) {
      out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      produced = true;
    }
    data = data.subspan(n);
    remaining_ -= n;
    if (remaining_ > 0) break;
    in_frame_ = false;
    if (opcode_ == WebSocketOpcode::ping) {
      pings_.push_back(control_);
    } else if (opcode_ == WebSocketOpcode::close) {
      closed_ = true;
      if (control_.size() >= 2) close_code_ = static_cast<std::uint16_t>(control_[0] << 8 | control_[1]);
    }
  }
  return produced ? DecodeStatus::ok : DecodeStatus::incomplete;
}

}  // namespace clash::proto

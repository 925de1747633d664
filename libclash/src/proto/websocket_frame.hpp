#pragma once

// RFC 6455 from the client's side: the upgrade request and the check of the
// server's answer, masked client frames, and a decoder for server frames.
// Pure: bytes in, bytes out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/socks_address.hpp"

namespace clash::proto {

// A fresh Sec-WebSocket-Key: base64 of 16 random bytes.
std::string generate_websocket_key();
// base64(SHA-1(key + the RFC 6455 GUID)).
std::string websocket_accept(std::string_view key);

// The GET upgrade request. A "Host" among headers replaces the default one;
// header names or values holding CR or LF are refused (empty result).
std::string generate_websocket_request(std::string_view host, std::string_view path, std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& headers = {});

struct WebSocketHandshake {
  DecodeStatus status = DecodeStatus::incomplete;
  std::size_t consumed = 0;  // through the blank line; frames may follow
  std::string error;         // why the answer was refused
};
// Checks the server's answer: 101, Upgrade: websocket, Connection: upgrade,
// and the accept value for key. More than 16 KiB of headers is refused.
WebSocketHandshake parse_websocket_response(std::span<const std::uint8_t> bytes, std::string_view key);

enum class WebSocketOpcode : std::uint8_t {
  continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA
};

inline constexpr std::size_t websocket_max_client_header = 14;

// Writes one final, masked frame: header then payload XOR mask, into out
// (payload.size() + websocket_max_client_header bytes); returns bytes written.
std::size_t write_websocket_frame(WebSocketOpcode opcode, std::span<const std::uint8_t> payload,
                                  const std::array<std::uint8_t, 4>& mask, std::uint8_t* out);
// Appends a frame with a random mask.
void write_websocket_frame(WebSocketOpcode opcode, std::span<const std::uint8_t> payload,
                           std::vector<std::uint8_t>& out);

// Server frames in any pieces. Data payloads (binary, text, continuation)
// stream to out as they arrive; a ping's payload is kept for the pong the
// caller owes; a close ends the stream.
class WebSocketDecoder {
 public:
  DecodeStatus feed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);
  bool closed() const { return closed_; }
  std::optional<std::uint16_t> close_code() const { return close_code_; }
  // Ping payloads received since the last call, oldest first.
  std::vector<std::vector<std::uint8_t>> take_pings() { return std::exchange(pings_, {}); }

 private:
  std::array<std::uint8_t, 10> header_{};
  std::size_t header_len_ = 0;
  std::uint64_t remaining_ = 0;  // payload bytes left in the current frame
  bool in_frame_ = false;
  WebSocketOpcode opcode_ = WebSocketOpcode::binary;
  std::vector<std::uint8_t> control_;
  std::vector<std::vector<std::uint8_t>> pings_;
  bool closed_ = false;
  bool dead_ = false;
  std::optional<std::uint16_t> close_code_;
};

}  // namespace clash::proto

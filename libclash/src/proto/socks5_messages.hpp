#pragma once

// SOCKS5 handshake messages (RFC 1928, RFC 1929 user/password), both the
// server's and the client's side. Pure: bytes in, bytes out.

#include "proto/socks_address.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clash::socks5 {

inline constexpr std::uint8_t version = 0x05;
inline constexpr std::uint8_t method_none = 0x00;
inline constexpr std::uint8_t method_password = 0x02;
inline constexpr std::uint8_t method_unacceptable = 0xFF;

inline constexpr std::uint8_t command_connect = 0x01;
inline constexpr std::uint8_t command_bind = 0x02;
inline constexpr std::uint8_t command_udp_associate = 0x03;

enum class Reply : std::uint8_t {
  succeeded = 0x00,
  general_failure = 0x01,
  not_allowed = 0x02,
  network_unreachable = 0x03,
  host_unreachable = 0x04,
  connection_refused = 0x05,
  ttl_expired = 0x06,
  command_not_supported = 0x07,
  address_type_not_supported = 0x08,
};

enum class Status { ok, incomplete, invalid };

struct Greeting {
  Status status = Status::invalid;
  std::vector<std::uint8_t> methods;
  std::size_t consumed = 0;
};

struct Credentials {
  Status status = Status::invalid;
  std::string username;
  std::string password;
  std::size_t consumed = 0;
};

struct Request {
  Status status = Status::invalid;
  std::uint8_t command = 0;
  proto::SocksAddress address;
  std::size_t consumed = 0;
};

struct ServerReply {
  Status status = Status::invalid;
  std::uint8_t reply = 0;
  proto::SocksAddress bound;
  std::size_t consumed = 0;
};

// Server side.
Greeting parse_greeting(std::span<const std::uint8_t> bytes);
// The method the server answers: password when required, else none; unacceptable otherwise.
std::uint8_t choose_method(const std::vector<std::uint8_t>& offered, bool password_required);
Credentials parse_credentials(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> credentials_status(bool accepted);
Request parse_request(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> make_reply(Reply reply, const proto::SocksAddress& bound);

// Client side. make_credentials answers nothing when a field exceeds 255 bytes.
std::vector<std::uint8_t> make_greeting(bool offer_password);
std::optional<std::vector<std::uint8_t>> make_credentials(std::string_view username, std::string_view password);
std::optional<std::vector<std::uint8_t>> make_request(std::uint8_t command, const proto::SocksAddress& address);
ServerReply parse_reply(std::span<const std::uint8_t> bytes);

}  // namespace clash::socks5

#include "proto/http_connect_messages.hpp"

#include "proto/base64.hpp"

#include <charconv>
#include <cstdint>

namespace clash::http_connect {

std::string make_request(std::string_view host, std::uint16_t port, std::string_view username,
                         std::string_view password) {
  std::string authority;
  if (host.find(':') != std::string_view::npos) {
    authority = "[" + std::string(host) + "]";
  } else {
    authority = std::string(host);
  }
  authority += ":" + std::to_string(port);
  std::string out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!username.empty()) {
    out += "Proxy-Authorization: Basic " + base64_encode(std::string(username) + ":" + std::string(password)) + "\r\n";
  }
  out += "\r\n";
  return out;
}

std::optional<std::size_t> head_end(std::string_view bytes) {
  const auto pos = bytes.find("\r\n\r\n");
  if (pos == std::string_view::npos) return std::nullopt;
  return pos + 4;
}

std::optional<int> parse_status(std::string_view head) {
  // HTTP/1.x SP 3DIGIT
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return std::nullopt;
  int status = 0;
  const auto digits = head.substr(9, 3);
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + 3, status);
  if (ec != std::errc{} || p != digits.data() + 3 || status < 100 || status > 999) return std::nullopt;
  if (head.size() > 12 && head[12] != ' ' && head[12] != '\r') return std::nullopt;
  return status;
}

}  // namespace clash::http_connect

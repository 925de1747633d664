#include "inbound/http_proxy_request.hpp"

#include "proto/base64.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace clash::http_inbound {

namespace {

bool iequals(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
  });
}

}  // namespace

std::optional<Authority> parse_authority(std::string_view text, std::optional<std::uint16_t> default_port) {
  Authority out;
  std::string_view port_text;
  bool has_port = false;
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port_text = rest.substr(1);
      has_port = true;
    }
  } else {
    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
      if (text.find(':') != colon) return std::nullopt;  // bare IPv6 needs brackets
      port_text = text.substr(colon + 1);
      has_port = true;
    }
    out.host = std::string(text.substr(0, colon));
  }
  if (!valid_host(out.host)) return std::nullopt;
  if (has_port) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc{} || p != port_text.data() + port_text.size() || port == 0 ||
        port > 65535)
      return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  } else {
    if (!default_port) return std::nullopt;
    out.port = *default_port;
  }
  return out;
}

std::optional<ProxyTarget> parse_absolute_target(std::string_view target) {
  constexpr std::string_view scheme = "http://";
  if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), scheme)) return std::nullopt;
  target.remove_prefix(scheme.size());
  const auto end = target.find_first_of("/?#");
  auto authority_text = target.substr(0, end);
  if (const auto at = authority_text.rfind('@'); at != std::string_view::npos)
    authority_text.remove_prefix(at + 1);  // userinfo is not sent on
  auto authority = parse_authority(authority_text, 80);
  if (!authority) return std::nullopt;
  ProxyTarget out{std::move(*authority), "/"};
  if (end != std::string_view::npos) {
    auto rest = target.substr(end);
    rest = rest.substr(0, rest.find('#'));
    if (rest.starts_with("?")) {
      out.origin_form = "/" + std::string(rest);
    } else if (!rest.empty()) {
      out.origin_form = std::string(rest);
    }
  }
  return out;
}

void prepare_for_origin(http::request_header<>& header, const ProxyTarget& target) {
  header.target(target.origin_form);
  std::vector<std::string> named;
  for (auto field : {http::field::connection, http::field::proxy_connection}) {
    auto value = header[field];
    std::string_view list(value.data(), value.size());
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto token = trim(list.substr(0, comma));
      if (!token.empty() && !iequals(token, "close") && !iequals(token, "keep-alive") && !iequals(token, "upgrade"))
        named.emplace_back(token);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  for (const auto& name : named) header.erase(name);
  const auto connection = header[http::field::connection].empty() ? header[http::field::proxy_connection]
                                                                   : header[http::field::connection];
  http::token_list tokens(connection);
  const bool keep_alive = header.version() >= 11 ? !tokens.exists("close") : tokens.exists("keep-alive");
  // A WebSocket or h2c upgrade goes on to the origin with its two headers.
  const bool upgrade = header.find(http::field::upgrade) != header.end() &&
                       boost::beast::http::token_list(header[http::field::connection]).exists("upgrade");
  header.erase(http::field::proxy_connection);
  header.erase(http::field::proxy_authorization);
  header.erase(http::field::keep_alive);
  header.erase(http::field::te);
  header.erase(http::field::trailer);
  if (!upgrade) header.erase(http::field::upgrade);
  header.erase(http::field::connection);
  if (upgrade) header.set(http::field::connection, "Upgrade");
  if (header.version() == 10 && keep_alive) header.set(http::field::connection, "keep-alive");
  if (!upgrade && header.version() == 11 && !keep_alive) header.set(http::field::connection, "close");
  if (header.find(http::field::host) == header.end()) {
    std::string host = target.authority.host.find(':') != std::string::npos ? "[" + target.authority.host + "]"
                                                                            : target.authority.host;
    if (target.authority.port != 80) host += ":" + std::to_string(target.authority.port);
    header.set(http::field::host, host);
  }
}

std::optional<BasicCredentials> parse_basic(std::string_view value) {
  value = trim(value);
  if (value.size() < 6 || !iequals(value.substr(0, 6), "basic ")) return std::nullopt;
  auto decoded = base64_decode(trim(value.substr(6)));
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace clash::http_inbound

#include "dns/dns_server_address.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace clash {

namespace {
// host[:port] or [v6]:port; false on a bad port.
bool split_host_port(std::string_view text, std::string& host, std::uint16_t& port) {
  if (text.empty()) return false;
  std::string_view port_text;
  if (text.front() == '[') {
    const auto end = text.find(']');
    if (end == std::string_view::npos) return false;
    host = std::string(text.substr(1, end - 1));
    const auto rest = text.substr(end + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port_text = rest.substr(1);
    }
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos && text.find(':') == colon) {
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  } else {
    host = std::string(text);  // a bare IPv6 address or a host
  }
  if (host.empty()) return false;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || ptr != port_text.data() + port_text.size() || value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
  }
  return true;
}

bool is_ip(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}
}  // namespace

std::optional<DnsServerAddress> DnsServerAddress::parse(std::string_view text) {
  DnsServerAddress out;
  if (text.starts_with("https://")) {
    out.kind = Kind::https;
    out.port = 443;
    auto rest = text.substr(8);
    const auto slash = rest.find('/');
    out.path = slash == std::string_view::npos ? "/dns-query" : std::string(rest.substr(slash));
    if (!split_host_port(rest.substr(0, slash), out.host, out.port)) return std::nullopt;
    return out;
  }
  if (text.starts_with("udp://")) {
    text.remove_prefix(6);
  } else if (text.starts_with("tcp://")) {
    out.kind = Kind::tcp;
    text.remove_prefix(6);
  } else if (text.find("://") != std::string_view::npos) {
    return std::nullopt;
  }
  if (!split_host_port(text, out.host, out.port) || !is_ip(out.host)) return std::nullopt;
  return out;
}

}  // namespace clash

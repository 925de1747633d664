#include "net/ip_prefix.hpp"

#include <boost/system/error_code.hpp>

#include <charconv>
#include <string>

namespace clash {

namespace {

constexpr int mapped_offset = 96;  // IPv4 occupies the last 32 of 128 bits

}  // namespace

IpBytes to_ip_bytes(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  }
  return address.to_v6().to_bytes();
}

bool is_v4_like(const boost::asio::ip::address& address) {
  return address.is_v4() || address.to_v6().is_v4_mapped();
}

IpBytes mask_ip(const IpBytes& bytes, int length) {
  IpBytes out{};
  for (int i = 0; i < 16; ++i) {
    const int bits = length - i * 8;
    if (bits >= 8) {
      out[i] = bytes[i];
    } else if (bits > 0) {
      out[i] = static_cast<std::uint8_t>(bytes[i] & (0xFF << (8 - bits)));
    }
  }
  return out;
}

std::optional<IpPrefix> IpPrefix::parse(std::string_view text) {
  std::string_view address_text = text;
  std::optional<int> length;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    address_text = text.substr(0, slash);
    const auto digits = text.substr(slash + 1);
    int value = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    length = value;
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(address_text), ec);
  if (ec) {
    return std::nullopt;
  }
  const bool v4 = address.is_v4();
  const int max = v4 ? 32 : 128;
  const int bits = length.value_or(max);
  if (bits < 0 || bits > max) {
    return std::nullopt;
  }
  IpPrefix prefix;
  prefix.v4 = v4;
  prefix.length = v4 ? bits + mapped_offset : bits;
  prefix.network = mask_ip(to_ip_bytes(address), prefix.length);
  return prefix;
}

}  // namespace clash

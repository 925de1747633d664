#include "outbound/vless_stream.hpp"

#include "proto/vless_header.hpp"

namespace clash {

bool VlessStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), plain.begin(), plain.end());
  return true;
}

proto::DecodeStatus VlessStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  if (response_seen_) {
    out.insert(out.end(), wire.begin(), wire.end());
    return wire.empty() ? proto::DecodeStatus::incomplete : proto::DecodeStatus::ok;
  }
  response_.insert(response_.end(), wire.begin(), wire.end());
  const auto parsed = proto::parse_vless_response(response_);
  if (parsed.status != proto::DecodeStatus::ok) return parsed.status;
  response_seen_ = true;
  out.insert(out.end(), response_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed), response_.end());
  response_.clear();
  response_.shrink_to_fit();
  return out.empty() ? proto::DecodeStatus::incomplete : proto::DecodeStatus::ok;
}

}  // namespace clash

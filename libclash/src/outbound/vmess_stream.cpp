#include "outbound/vmess_stream.hpp"

#include <chrono>

namespace clash {

VmessStream::VmessStream(std::unique_ptr<ProxyStream> inner, const proto::VmessRequestHeader& header)
    : FramedStream(std::move(inner)), header_(header), encoder_(header, proto::VmessDirection::request),
      decoder_(header, proto::VmessDirection::response) {}

bool VmessStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  return encoder_.seal(plain, out);
}

proto::DecodeStatus VmessStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  if (response_seen_) return decoder_.feed(wire, out);
  response_.insert(response_.end(), wire.begin(), wire.end());
  const auto parsed = proto::parse_vmess_response(header_, response_);
  if (parsed.status != proto::DecodeStatus::ok) return parsed.status;
  response_seen_ = true;
  const auto rest = std::span<const std::uint8_t>(response_).subspan(parsed.consumed);
  const auto status = rest.empty() ? proto::DecodeStatus::incomplete : decoder_.feed(rest, out);
  response_.clear();
  response_.shrink_to_fit();
  return status;
}

bool seal_vmess_request(const proto::VmessId& id, const proto::VmessRequestHeader& header,
                        std::vector<std::uint8_t>& out) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  return proto::generate_vmess_request(id, header, proto::VmessSealInputs::random(now, header.padding_size), out);
}

}  // namespace clash

#include "outbound/vmess_datagram_channel.hpp"

#include "outbound/vmess_stream.hpp"

#include <algorithm>

namespace clash {

namespace {
// A chunk holds at most this much besides its tag and padding.
constexpr std::size_t max_datagram = proto::vmess_max_chunk - crypto::aead_tag_size - 64;
}

VmessDatagramChannel::VmessDatagramChannel(std::unique_ptr<ProxyStream> stream,
                                           const proto::VmessRequestHeader& header, std::vector<std::uint8_t> request)
    : stream_(std::move(stream)), header_(header), request_(std::move(request)),
      encoder_(header, proto::VmessDirection::request), decoder_(header, proto::VmessDirection::response) {}

asio::awaitable<ChannelDialResult> VmessDatagramChannel::open(asio::any_io_executor executor,
                                                              TransportSettings transport, proto::VmessId id,
                                                              proto::VmessSecurity security, std::uint8_t options,
                                                              proto::SocksAddress target, DialContext context) {
  const auto header =
      proto::VmessRequestHeader::random(target, security, proto::VmessRequestHeader::Command::udp, options);
  std::vector<std::uint8_t> request;
  if (!seal_vmess_request(id, header, request)) co_return ChannelDialResult{nullptr, "destination cannot be encoded"};
  auto dialed = co_await dial_transport(executor, transport, context);
  if (!dialed.stream) co_return ChannelDialResult{nullptr, dialed.error};
  co_return ChannelDialResult{
      std::make_unique<VmessDatagramChannel>(std::move(dialed.stream), header, std::move(request)), {}};
}

asio::awaitable<error_code> VmessDatagramChannel::send(std::span<const std::uint8_t> payload) {
  // An empty chunk would end the stream; a larger one would split the datagram.
  if (payload.empty()) co_return error_code{};
  if (payload.size() > max_datagram) co_return asio::error::message_size;
  out_.clear();
  out_.swap(request_);
  if (!encoder_.seal(payload, out_)) co_return asio::error::invalid_argument;
  co_return co_await stream_->write(asio::buffer(out_));
}

asio::awaitable<error_code> VmessDatagramChannel::receive(std::vector<std::uint8_t>& out) {
  for (;;) {
    const auto rest = in_.rest();
    if (!response_seen_) {
      const auto parsed = proto::parse_vmess_response(header_, rest);
      if (parsed.status == proto::DecodeStatus::invalid) co_return asio::error::connection_aborted;
      if (parsed.status == proto::DecodeStatus::ok) {
        response_seen_ = true;
        in_.consume(parsed.consumed);
        continue;
      }
    } else {
      if (decoder_.finished()) co_return asio::error::eof;
      if (!rest.empty()) {
        const std::size_t n = std::min(decoder_.wanted(), rest.size());
        out.clear();
        const auto status = decoder_.feed(rest.first(n), out);
        in_.consume(n);
        if (status == proto::DecodeStatus::invalid) co_return asio::error::connection_aborted;
        if (status == proto::DecodeStatus::ok) co_return error_code{};
        continue;
      }
    }
    if (auto ec = co_await in_.fill(*stream_); ec) co_return ec;
  }
}

}  // namespace clash

#include "transport/websocket_stream.hpp"

namespace clash {

WebSocketStream::WebSocketStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> received)
    : FramedStream(std::move(inner), std::move(received)) {}

bool WebSocketStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  if (!plain.empty()) proto::write_websocket_frame(proto::WebSocketOpcode::binary, plain, out);
  return true;
}

proto::DecodeStatus WebSocketStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  auto status = decoder_.feed(wire, out);
  // Pings are not answered: a pong written here could interleave with a data
  // frame the other relay direction is writing. Servers of this kind do not
  // drop clients for a missing pong.
  decoder_.take_pings();
  return status;
}

}  // namespace clash

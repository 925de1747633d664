#pragma once

// Bytes carried in WebSocket binary frames (the client side, after the
// upgrade). A close frame from the server ends the stream.

#include "proto/websocket_frame.hpp"
#include "transport/framed_stream.hpp"

namespace clash {

class WebSocketStream final : public FramedStream {
 public:
  // received: bytes that followed the server's upgrade answer.
  WebSocketStream(std::unique_ptr<ProxyStream> inner, std::vector<std::uint8_t> received);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  bool ended() const override { return decoder_.closed(); }

 private:
  proto::WebSocketDecoder decoder_;
};

}  // namespace clash

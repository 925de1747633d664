#pragma once

// One connection as the single sub-connection of v2ray's Mux.Cool framing,
// which v2ray-plugin servers expect inside the WebSocket whatever the
// client's mux setting: a "new" frame with the first data, "keep" frames
// after it, and the server's "end" frame closes the stream.

#include "transport/framed_stream.hpp"

#include <cstdint>
#include <vector>

namespace clash {

class MuxCoolStream final : public FramedStream {
 public:
  explicit MuxCoolStream(std::unique_ptr<ProxyStream> inner);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  bool ended() const override { return ended_; }

 private:
  bool opened_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> pending_;  // wire bytes of an incomplete frame
};

}  // namespace clash

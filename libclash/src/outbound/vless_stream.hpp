#pragma once

// A VLESS connection after its request: the bare stream, behind the
// server's short response header.

#include "transport/framed_stream.hpp"

namespace clash {

class VlessStream final : public FramedStream {
 public:
  explicit VlessStream(std::unique_ptr<ProxyStream> inner) : FramedStream(std::move(inner)) {}

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;

 private:
  bool response_seen_ = false;
  std::vector<std::uint8_t> response_;
};

}  // namespace clash

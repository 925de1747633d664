#pragma once

// A VMess connection after its request header: the body codec each way,
// with the server's response header checked before its first bytes.

#include "outbound/framed_stream.hpp"
#include "proto/vmess_aead.hpp"

namespace clash {

class VmessStream final : public FramedStream {
 public:
  VmessStream(std::unique_ptr<ProxyStream> inner, const proto::VmessRequestHeader& header);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  bool ended() const override { return decoder_.finished(); }

 private:
  proto::VmessRequestHeader header_;
  proto::VmessBodyEncoder encoder_;
  proto::VmessBodyDecoder decoder_;
  bool response_seen_ = false;
  std::vector<std::uint8_t> response_;  // the response header while incomplete
};

}  // namespace clash

#pragma once

// A VMess connection after its request header: the body codec each way,
// with the server's response header checked before its first bytes.

#include "proto/vmess_aead.hpp"
#include "transport/framed_stream.hpp"

namespace clash {

class VmessStream final : public FramedStream {
 public:
  VmessStream(std::unique_ptr<ProxyStream> inner, const proto::VmessRequestHeader& header);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  std::optional<std::size_t> max_encoded(std::size_t n) const override { return encoder_.max_sealed_size(n); }
  std::size_t encode_into(std::span<const std::uint8_t> plain, std::uint8_t* out) override {
    return encoder_.seal(plain, out);
  }
  bool ended() const override { return decoder_.finished(); }
  // The response header goes through decode; the body after it straight to the reader.
  std::optional<std::size_t> max_decoded(std::size_t n) const override {
    if (!response_seen_) return std::nullopt;
    return decoder_.max_plain_size(n);
  }
  proto::DecodeStatus decode_into(std::span<const std::uint8_t> wire, std::span<std::uint8_t> out,
                                  std::size_t& written) override {
    return decoder_.feed(wire, out, written);
  }

 private:
  proto::VmessRequestHeader header_;
  proto::VmessBodyEncoder encoder_;
  proto::VmessBodyDecoder decoder_;
  bool response_seen_ = false;
  std::vector<std::uint8_t> response_;  // the response header while incomplete
};

// Appends the request that opens a VMess stream or datagram channel, sealed
// with the current time and fresh random inputs; false when the header's
// destination cannot be encoded.
bool seal_vmess_request(const proto::VmessId& id, const proto::VmessRequestHeader& header,
                        std::vector<std::uint8_t>& out);

}  // namespace clash

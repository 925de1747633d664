#pragma once

// TLS obfuscation of a Shadowsocks stream: the first write rides in the
// session ticket of a TLS 1.2 ClientHello naming the configured host, later
// writes go out as application-data records. The server's first data comes
// in the handshake record after its ChangeCipherSpec, the rest as
// application-data records. Nothing is encrypted here: the Shadowsocks
// layer inside already is.

#include "transport/framed_stream.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace clash {

class ObfsTlsStream final : public FramedStream {
 public:
  ObfsTlsStream(std::unique_ptr<ProxyStream> inner, std::string host);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  bool ended() const override { return ended_; }

 private:
  void client_hello(std::span<const std::uint8_t> ticket, std::vector<std::uint8_t>& out) const;

  std::string host_;
  bool hello_sent_ = false;
  bool server_ccs_seen_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> pending_;  // wire bytes of an incomplete record
};

}  // namespace clash

#include "outbound/shadowsocks_stream.hpp"

namespace clash {

ShadowsocksStream::ShadowsocksStream(std::unique_ptr<ProxyStream> inner, proto::ShadowsocksMethod method,
                                     std::span<const std::uint8_t> master_key)
    : FramedStream(std::move(inner)), encryptor_(method, master_key), decryptor_(method, master_key) {}

bool ShadowsocksStream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  return encryptor_.seal(plain, out);
}

proto::DecodeStatus ShadowsocksStream::decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) {
  return decryptor_.feed(wire, out);
}

Shadowsocks2022Stream::Shadowsocks2022Stream(std::unique_ptr<ProxyStream> inner, proto::Ss2022Encryptor encryptor,
                                             proto::Ss2022Decryptor decryptor)
    : FramedStream(std::move(inner)), encryptor_(std::move(encryptor)), decryptor_(std::move(decryptor)) {}

bool Shadowsocks2022Stream::encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) {
  return encryptor_.seal(plain, out);
}

proto::DecodeStatus Shadowsocks2022Stream::decode(std::span<const std::uint8_t> wire,
                                                  std::vector<std::uint8_t>& out) {
  return decryptor_.feed(wire, out);
}

}  // namespace clash

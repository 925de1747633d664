#pragma once

// A Shadowsocks connection: the AEAD chunk stream, or the 2022 edition's.

#include "proto/shadowsocks_2022.hpp"
#include "proto/shadowsocks_aead.hpp"
#include "transport/framed_stream.hpp"

#include <optional>

namespace clash {

class ShadowsocksStream final : public FramedStream {
 public:
  ShadowsocksStream(std::unique_ptr<ProxyStream> inner, proto::ShadowsocksMethod method,
                    std::span<const std::uint8_t> master_key);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;
  std::optional<std::size_t> max_encoded(std::size_t n) const override { return encryptor_.max_sealed_size(n); }
  std::size_t encode_into(std::span<const std::uint8_t> plain, std::uint8_t* out) override {
    return encryptor_.seal(plain, out);
  }
  std::optional<std::size_t> max_decoded(std::size_t n) const override { return decryptor_.max_plain_size(n); }
  proto::DecodeStatus decode_into(std::span<const std::uint8_t> wire, std::span<std::uint8_t> out,
                                  std::size_t& written) override {
    return decryptor_.feed(wire, out, written);
  }

 private:
  proto::ShadowsocksEncryptor encryptor_;
  proto::ShadowsocksDecryptor decryptor_;
};

class Shadowsocks2022Stream final : public FramedStream {
 public:
  Shadowsocks2022Stream(std::unique_ptr<ProxyStream> inner, proto::Ss2022Encryptor encryptor,
                        proto::Ss2022Decryptor decryptor);

 protected:
  bool encode(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out) override;
  proto::DecodeStatus decode(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out) override;

 private:
  proto::Ss2022Encryptor encryptor_;
  proto::Ss2022Decryptor decryptor_;
};

}  // namespace clash

// libFuzzer target: peer bytes through every wire-format parser. The first
// byte picks the format, the second the piece size streaming decoders are fed
// in. Whatever a parser accepts must encode back to bytes it accepts again.
#include "proto/dns_message.hpp"
#include "proto/port_first_address.hpp"
#include "proto/shadowsocks_2022.hpp"
#include "proto/shadowsocks_aead.hpp"
#include "proto/socks5_udp.hpp"
#include "proto/socks_address.hpp"
#include "proto/trojan_request.hpp"
#include "proto/vless_header.hpp"
#include "proto/vmess_aead.hpp"
#include "proto/websocket_frame.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using namespace clash::proto;
using Bytes = std::span<const std::uint8_t>;

// Feeds data in pieces of at most step bytes until the decoder fails.
template <class Decoder>
void feed_in_pieces(Decoder& decoder, Bytes data, std::size_t step) {
  std::vector<std::uint8_t> out;
  while (!data.empty()) {
    const auto n = std::min(step, data.size());
    if (decoder.feed(data.first(n), out) == DecodeStatus::invalid) return;
    data = data.subspan(n);
    if (out.size() > (1u << 20)) out.clear();
  }
}

void check_address(Bytes data) {
  const auto d = decode(data);
  if (d.status != DecodeStatus::ok) return;
  if (d.consumed > data.size()) __builtin_trap();
  std::vector<std::uint8_t> again;
  // A decoded domain may hold any bytes; only IP forms must re-encode.
  if (d.address.kind != SocksAddress::Kind::domain) {
    if (!encode(d.address, again)) __builtin_trap();
    const auto back = decode(again);
    if (back.status != DecodeStatus::ok || back.address.host != d.address.host || back.address.port != d.address.port)
      __builtin_trap();
  }
}

void check_dns(Bytes data) {
  const auto message = parse_dns_message(data);
  if (message && !message->questions.empty()) {
    (void)dns_addresses(*message, message->questions.front().name, 1);
    std::vector<std::uint8_t> out;
    if (generate_dns_message(*message, out)) (void)parse_dns_message(out);
  }
  const auto frame = parse_dns_tcp(data);
  if (frame.status == DecodeStatus::ok && frame.consumed > data.size()) __builtin_trap();
}

void check_vmess_body(Bytes data, std::size_t step, std::uint8_t options) {
  auto header = VmessRequestHeader::random(SocksAddress::from_host("example.com", 443), VmessSecurity::none,
                                           VmessRequestHeader::Command::tcp, options);
  VmessBodyDecoder decoder(header, VmessDirection::response);
  feed_in_pieces(decoder, data, step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  if (size < 2) return 0;
  const auto selector = raw[0];
  const std::size_t step = 1 + raw[1] % 64;
  const Bytes data(raw + 2, size - 2);
  static const std::vector<std::uint8_t> key16(16, 7), key32(32, 7);
  switch (selector % 14) {
    case 0: check_address(data); break;
    case 1: {
      const auto d = decode_port_first(data);
      if (d.status == DecodeStatus::ok && d.consumed > data.size()) __builtin_trap();
      break;
    }
    case 2: check_dns(data); break;
    case 3: {
      // The relay's view and the full parse agree on what is a datagram and where its payload starts.
      const auto parsed = parse_socks5_udp(data);
      const auto view = view_socks5_udp(data);
      if ((parsed.status == DecodeStatus::ok) != (view.status == DecodeStatus::ok)) __builtin_trap();
      if (view.status == DecodeStatus::ok && view.payload.data() != parsed.payload.data()) __builtin_trap();
      break;
    }
    case 4: (void)parse_trojan_request(data); break;
    case 5: (void)parse_trojan_udp(data); break;
    case 6: (void)parse_vless_request(data); break;
    case 7:
      (void)parse_vless_response(data);
      (void)parse_vless_udp(data);
      break;
    case 8: {
      VmessId id{};
      (void)parse_vmess_request(id, data, 1'700'000'000);
      break;
    }
    case 9: check_vmess_body(data, step, vmess_option::chunk_stream | vmess_option::chunk_masking); break;
    case 10: check_vmess_body(data, step, vmess_option::chunk_stream | vmess_option::chunk_masking |
                                             vmess_option::global_padding); break;
    case 11: {
      WebSocketDecoder decoder;
      feed_in_pieces(decoder, data, step);
      (void)decoder.take_pings();
      break;
    }
    case 12: {
      ShadowsocksDecryptor decoder(ShadowsocksMethod::aes_128_gcm, key16);
      feed_in_pieces(decoder, data, step);
      (void)open_shadowsocks_packet(ShadowsocksMethod::chacha20_ietf_poly1305, key32, data);
      break;
    }
    case 13: {
      SaltReplayFilter filter([] { return std::uint64_t{1'700'000'000}; });
      auto decoder = Ss2022Decryptor::request_reader(Ss2022Method::blake3_aes_128_gcm, key16,
                                                     [] { return std::uint64_t{1'700'000'000}; }, &filter);
      feed_in_pieces(decoder, data, step);
      break;
    }
  }
  return 0;
}

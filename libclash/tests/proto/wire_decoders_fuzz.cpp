// Network bytes into every wire decoder. The first byte picks the decoder
// and, for stream codecs, how the rest is split into pieces; decoders must
// refuse or accept without crashing, and a piecewise feed must give the same
// result as one feed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/dns_message.hpp"
#include "proto/port_first_address.hpp"
#include "proto/shadowsocks_2022.hpp"
#include "proto/shadowsocks_aead.hpp"
#include "proto/socks5_udp.hpp"
#include "proto/trojan_request.hpp"
#include "proto/vless_header.hpp"
#include "proto/vmess_aead.hpp"
#include "proto/websocket_frame.hpp"

using namespace clash::proto;

namespace {

// Feeds whole, then in pieces of the given size, and checks both agree.
template <typename MakeDecoder>
void feed_both_ways(MakeDecoder make, std::span<const std::uint8_t> data, std::size_t piece) {
  auto whole = make();
  std::vector<std::uint8_t> a;
  const bool whole_ok = whole.feed(data, a) != DecodeStatus::invalid;
  auto split = make();
  std::vector<std::uint8_t> b;
  bool split_ok = true;
  for (std::size_t at = 0; at < data.size() && split_ok; at += piece)
    split_ok = split.feed(data.subspan(at, std::min(piece, data.size() - at)), b) != DecodeStatus::invalid;
  if (whole_ok != split_ok || (whole_ok && a != b)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = bytes[0];
  const std::span<const std::uint8_t> data(bytes + 1, size - 1);
  const std::size_t piece = 1 + (choice >> 4);
  static const auto ss_key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "fuzz");
  static const std::vector<std::uint8_t> psk(16, 7);
  static const auto header = [] {
    auto h = VmessRequestHeader::random(SocksAddress::from_host("a.b", 1), VmessSecurity::none,
                                        VmessRequestHeader::Command::tcp,
                                        vmess_option::chunk_stream | vmess_option::chunk_masking);
    return h;
  }();
  switch (choice & 0x0F) {
    case 0: {
      const auto m = parse_dns_message(data);
      if (m) dns_addresses(*m, m->questions.empty() ? "a" : m->questions[0].name, dns_type::a);
      break;
    }
    case 1: parse_dns_tcp(data); break;
    case 2: parse_socks5_udp(data); break;
    case 3: decode_port_first(data); break;
    case 4: parse_trojan_request(data); parse_trojan_udp(data); break;
    case 5: parse_vless_request(data); parse_vless_response(data); parse_vless_udp(data); break;
    case 6: parse_vmess_request(VmessId{}, data, 0, ~0ull); parse_vmess_response(header, data); break;
    case 7: feed_both_ways([&] { return VmessBodyDecoder(header, VmessDirection::response); }, data, piece); break;
    case 8: feed_both_ways([] { return WebSocketDecoder(); }, data, piece); break;
    case 9: parse_websocket_response(data, "dGhlIHNhbXBsZSBub25jZQ=="); break;
    case 10:
      feed_both_ways([&] { return ShadowsocksDecryptor(ShadowsocksMethod::aes_128_gcm, ss_key); }, data, piece);
      break;
    case 11:
      feed_both_ways(
          [&] {
            return Ss2022Decryptor::request_reader(Ss2022Method::blake3_aes_128_gcm, psk, [] { return 0ull; }, nullptr);
          },
          data, piece);
      break;
    default: break;
  }
  return 0;
}

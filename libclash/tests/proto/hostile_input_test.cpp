// Every decoder meets bytes from the network: random and mutated input must
// give a clean refusal or a result, never a crash or a read out of bounds
// (run under the asan preset to see the latter).

#include <gtest/gtest.h>

#include <functional>
#include <random>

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

using Decoder = std::function<void(std::span<const std::uint8_t>)>;

TEST(HostileInput, DecodersSurviveRandomAndMutatedBytes) {
  const VmessId id{};
  const auto header = VmessRequestHeader::random(SocksAddress::from_host("a.b", 1), VmessSecurity::none,
                                                 VmessRequestHeader::Command::tcp, vmess_option::chunk_stream);
  const auto ss_key = shadowsocks_master_key(ShadowsocksMethod::aes_128_gcm, "k");
  const std::vector<std::uint8_t> psk(16, 1);
  const struct {
    const char* name;
    Decoder decode;
  } decoders[] = {
      {"dns", [](auto b) { parse_dns_message(b); }},
      {"dns tcp", [](auto b) { parse_dns_tcp(b); }},
      {"socks5 udp", [](auto b) { parse_socks5_udp(b); }},
      {"socks5 udp view", [](auto b) { view_socks5_udp(b); }},
      {"port-first address", [](auto b) { decode_port_first(b); }},
      {"trojan request", [](auto b) { parse_trojan_request(b); }},
      {"trojan udp", [](auto b) { parse_trojan_udp(b); }},
      {"vless request", [](auto b) { parse_vless_request(b); }},
      {"vless response", [](auto b) { parse_vless_response(b); }},
      {"vmess request", [&](auto b) { parse_vmess_request(id, b, 0, ~0ull); }},
      {"vmess response", [&](auto b) { parse_vmess_response(header, b); }},
      {"vmess body (no cipher)", [&](auto b) {
         VmessBodyDecoder d(header, VmessDirection::response);
         std::vector<std::uint8_t> out;
         d.feed(b, out);
       }},
      {"websocket frames", [](auto b) {
         WebSocketDecoder d;
         std::vector<std::uint8_t> out;
         d.feed(b, out);
       }},
      {"websocket answer", [](auto b) { parse_websocket_response(b, "key"); }},
      {"shadowsocks stream", [&](auto b) {
         ShadowsocksDecryptor d(ShadowsocksMethod::aes_128_gcm, ss_key);
         std::vector<std::uint8_t> out;
         d.feed(b, out);
       }},
      {"shadowsocks 2022 stream", [&](auto b) {
         auto d = Ss2022Decryptor::request_reader(Ss2022Method::blake3_aes_128_gcm, psk, [] { return 0ull; }, nullptr);
         std::vector<std::uint8_t> out;
         d.feed(b, out);
       }},
  };
  // Seeds that get past the first checks, so mutations reach deeper code.
  std::vector<std::uint8_t> dns_seed;
  DnsMessage m;
  m.questions = {{"a.example", dns_type::a, 1}};
  DnsRecord cname;
  cname.name = "a.example";
  cname.type = dns_type::cname;
  cname.target = "b.example";
  m.answers = {cname};
  generate_dns_message(m, dns_seed);
  std::vector<std::uint8_t> ws_seed = {0x82, 0x7e, 0x00, 0x10, 0x89, 0x01, 0x00, 0x88, 0x02, 0x03, 0xe8};

  std::mt19937 rng(20261231);
  for (const auto& d : decoders) {
    SCOPED_TRACE(d.name);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::uint8_t> bytes(rng() % 200);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      if (i % 2 == 1) {
        bytes = i % 4 == 1 ? dns_seed : ws_seed;
        for (int flips = 0; flips < 3; ++flips) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      d.decode(bytes);
    }
  }
}

}  // namespace

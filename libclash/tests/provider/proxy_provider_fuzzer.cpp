// libFuzzer target: any bytes as a proxy provider file, and each line as a
// share link; a file never gives more nodes than allowed.
#include "provider/proxy_provider_parser.hpp"
#include "provider/share_link_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  clash::ProxyProviderLimits limits;
  limits.max_nodes = 50;
  const auto parsed = clash::parse_proxy_provider(text, limits);
  if (parsed.nodes.size() > limits.max_nodes) __builtin_trap();
  if (!parsed.error.empty() && !parsed.nodes.empty()) __builtin_trap();
  for (const char* scheme : {"ss://", "vmess://", "vless://", "trojan://"}) {
    (void)clash::parse_share_link(std::string(scheme) + std::string(text));
  }
  return 0;
}

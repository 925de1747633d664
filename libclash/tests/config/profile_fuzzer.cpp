// libFuzzer target: any bytes through the profile parser and validator and,
// when they make a profile, through the router. Built with TAVRO_FUZZ (clang).

#include "config/profile_parser.hpp"
#include "route/router.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = clash::parse_profile(text);
  if (parsed.profile) {
    const clash::Router router(parsed.profile->rules, nullptr);
    clash::ConnectionMetadata meta;
    meta.host = "www.example.com";
    meta.dst_port = 443;
    auto d = router.decide(meta);
    if (d.status == clash::RouteDecision::Status::needs_ip) {
      meta.dst_ip = boost::asio::ip::make_address("10.1.2.3");
      d = router.decide(meta, d.rule_index);
    }
  }
  return 0;
}

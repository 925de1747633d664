// libFuzzer target: any bytes as a rule provider file of every behaviour, in
// both formats; an accepted provider never holds more entries than allowed.
#include "config/rule_provider_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* format : {"yaml", "text"}) {
    for (const char* behavior : {"domain", "ipcidr", "classical"}) {
      const auto parsed = clash::parse_rule_provider(text, behavior, format);
      if (parsed.rules && parsed.rules->size() > clash::max_rule_provider_entries) __builtin_trap();
    }
  }
  return 0;
}

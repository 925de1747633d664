// A stand-in engine library with only some entry points, for what the real one
// cannot show: a missing entry point and a latency answer that comes too late.
// Node names steer the answer: "<delay>@<after ms>", or "silent" for none.
// PARTIAL_CLASH_PROXIES, when set, is the groups document it answers.
#include "clash.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
ClashNativeBridge bridge{};
}

extern "C" {

CLASH_EXPORT void init_native_api_bridge(void* b) {
  if (b) std::memcpy(&bridge, b, sizeof bridge);
}
CLASH_EXPORT int64_t set_home_dir(const char*) { return 0; }
CLASH_EXPORT int64_t clash_init(const char*) { return 0; }
CLASH_EXPORT int64_t set_config(const char*) { return 0; }
CLASH_EXPORT int64_t set_ext_controller(int64_t) { return 0; }
CLASH_EXPORT uint8_t parse_options(void) { return 0; }
CLASH_EXPORT const char* get_configs(void) { return "{\"mode\":\"rule\",\"mixed-port\":0}"; }
CLASH_EXPORT const char* get_proxies(void) {
  const char* groups = std::getenv("PARTIAL_CLASH_PROXIES");
  return groups ? groups : "\xff\xfe not utf-8";
}

CLASH_EXPORT void async_test_delay(const char* name, const char*, int64_t, int64_t port) {
  const std::string spec(name);
  if (spec == "silent") return;
  const auto at = spec.find('@');
  const long delay = std::strtol(spec.substr(0, at).c_str(), nullptr, 10);
  const long after = at == std::string::npos ? 0 : std::strtol(spec.substr(at + 1).c_str(), nullptr, 10);
  const ClashNativeBridge b = bridge;
  std::thread([b, port, delay, after] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    const std::string message = "{\"delay\":" + std::to_string(delay) + "}";
    b.post(port, message.c_str(), b.context);
  }).detach();
}

}  // extern "C"

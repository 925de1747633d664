// The exported C entry points: thin wrappers over ApiState. Returned strings
// live in one thread_local buffer per entry point (see clash.h).

#include "api/api_state.hpp"
#include "config/profile_parser.hpp"

#include "clash.h"

#include <string>

namespace {

clash::ApiState& state() { return clash::ApiState::instance(); }

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

const char* hold(std::string& slot, std::string value) {
  slot = std::move(value);
  return slot.c_str();
}

}  // namespace

extern "C" {

CLASH_EXPORT void init_native_api_bridge(void* bridge) {
  state().set_bridge(static_cast<const ClashNativeBridge*>(bridge));
}

CLASH_EXPORT int64_t set_home_dir(const char* path) {
  if (!path || !*path) return 1;
  state().set_home_dir(path);
  return 0;
}

CLASH_EXPORT int64_t clash_init(const char* home_dir) { return set_home_dir(home_dir); }

CLASH_EXPORT int64_t set_config(const char* path) {
  if (!path || !*path) return 1;
  state().set_config(path);
  return 0;
}

CLASH_EXPORT int64_t set_ext_controller(int64_t port) {
  if (port < 0 || port > 65535) return 1;
  state().set_controller_port(static_cast<std::uint16_t>(port));
  return 0;
}

CLASH_EXPORT uint8_t parse_options(void) { return state().start().empty() ? 0 : 1; }

CLASH_EXPORT const char* get_configs(void) {
  thread_local std::string result;
  return hold(result, state().configs());
}

CLASH_EXPORT int64_t change_config_field(const char* json) {
  return state().change_configs(text(json)).empty() ? 0 : 1;
}

CLASH_EXPORT const char* get_proxies(void) {
  thread_local std::string result;
  return hold(result, state().proxies());
}

CLASH_EXPORT int64_t is_config_valid(const char* path) {
  if (!path || !*path) return 1;
  return clash::load_profile_file(path).profile ? 0 : 1;
}

CLASH_EXPORT const char* get_traffic(void) {
  thread_local std::string result;
  return hold(result, state().traffic());
}

CLASH_EXPORT int64_t change_proxy(const char* group, const char* node) {
  return state().change_proxy(text(group), text(node)) ? 0 : 1;
}

CLASH_EXPORT void async_test_delay(const char* name, const char* url, int64_t timeout_ms, int64_t port) {
  state().test_delay(text(name), text(url), timeout_ms, port);
}

}  // extern "C"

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

// No exception may cross into the host: a failure becomes the entry point's failure value.
template <class F, class R>
R guarded(F&& f, R failure) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

}  // namespace

extern "C" {

CLASH_EXPORT void init_native_api_bridge(void* bridge) {
  guarded([&] { state().set_bridge(static_cast<const ClashNativeBridge*>(bridge)); return 0; }, 0);
}

CLASH_EXPORT int64_t set_home_dir(const char* path) {
  if (!path || !*path) return 1;
  return guarded([&]() -> int64_t { state().set_home_dir(path); return 0; }, int64_t{1});
}

CLASH_EXPORT int64_t clash_init(const char* home_dir) { return set_home_dir(home_dir); }

CLASH_EXPORT int64_t set_config(const char* path) {
  if (!path || !*path) return 1;
  return guarded([&]() -> int64_t { state().set_config(path); return 0; }, int64_t{1});
}

CLASH_EXPORT int64_t set_ext_controller(int64_t port) {
  if (port < 0 || port > 65535) return 1;
  state().set_controller_port(static_cast<std::uint16_t>(port));
  return 0;
}

CLASH_EXPORT int64_t set_ext_controller_secret(const char* secret) {
  return guarded([&]() -> int64_t { state().set_controller_secret(text(secret)); return 0; }, int64_t{1});
}

CLASH_EXPORT uint8_t parse_options(void) {
  return guarded([]() -> uint8_t { return state().start().empty() ? 0 : 1; }, uint8_t{1});
}

CLASH_EXPORT const char* get_start_error(void) {
  thread_local std::string result;
  return hold(result, guarded([] { return state().start_error(); }, std::string()));
}

CLASH_EXPORT const char* get_configs(void) {
  thread_local std::string result;
  return hold(result, guarded([] { return state().configs(); }, std::string("{}")));
}

CLASH_EXPORT int64_t change_config_field(const char* json) {
  return guarded([&]() -> int64_t { return state().change_configs(text(json)).empty() ? 0 : 1; }, int64_t{1});
}

CLASH_EXPORT const char* get_proxies(void) {
  thread_local std::string result;
  return hold(result, guarded([] { return state().proxies(); }, std::string(R"({"proxies":{}})")));
}

CLASH_EXPORT int64_t is_config_valid(const char* path) {
  if (!path || !*path) return 1;
  return guarded([&]() -> int64_t { return clash::load_profile_file(path).profile ? 0 : 1; }, int64_t{1});
}

CLASH_EXPORT const char* get_traffic(void) {
  thread_local std::string result;
  return hold(result, guarded([] { return state().traffic(); }, std::string(R"({"Up":0,"Down":0})")));
}

CLASH_EXPORT int64_t change_proxy(const char* group, const char* node) {
  return guarded([&]() -> int64_t { return state().change_proxy(text(group), text(node)) ? 0 : 1; }, int64_t{1});
}

CLASH_EXPORT void async_test_delay(const char* name, const char* url, int64_t timeout_ms, int64_t port) {
  guarded([&] { state().test_delay(text(name), text(url), timeout_ms, port); return 0; }, 0);
}

}  // extern "C"

#ifndef TAVRO_CLASH_H
#define TAVRO_CLASH_H

/*
 * The C interface of libclash, the rule-based proxy engine.
 *
 * Strings: every text is zero-terminated UTF-8.
 *  - Arguments are read during the call only; the library copies what it keeps,
 *    so the caller may free its argument buffers as soon as the call returns.
 *  - Returned strings are owned by the library. One stays valid until the next
 *    call of the same entry point on the same thread; copy it at once and never
 *    free it.
 * Status results: 0 is success, anything else is failure.
 * Threads: every entry point may be called from any thread and returns promptly;
 * the engine runs on threads of its own. The bridge's post callback is called
 * on one of those threads.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define CLASH_EXPORT __declspec(dllexport)
#else
#define CLASH_EXPORT __attribute__((visibility("default")))
#endif

#define CLASH_NATIVE_BRIDGE_VERSION 1

/* Handed to init_native_api_bridge; the library copies the struct. */
typedef struct ClashNativeBridge {
  int64_t version; /* CLASH_NATIVE_BRIDGE_VERSION */
  /* Delivers one message (a JSON text, valid during the call only) to a port of
   * the host. Called on an engine thread; must not call back into the library. */
  void (*post)(int64_t port, const char* message, void* context);
  void* context;
} ClashNativeBridge;

/* bridge points to a ClashNativeBridge; null forgets the previous one. */
CLASH_EXPORT void init_native_api_bridge(void* bridge);

/* Where the engine keeps Country.mmdb and logs/core.log. */
CLASH_EXPORT int64_t set_home_dir(const char* path);
CLASH_EXPORT int64_t clash_init(const char* home_dir);
/* The profile that parse_options loads. */
CLASH_EXPORT int64_t set_config(const char* path);
/* The REST controller's port on 127.0.0.1; 0 serves none. */
CLASH_EXPORT int64_t set_ext_controller(int64_t port);
/* The secret the controller then requires as "Authorization: Bearer <secret>"
 * on every request; it wins over a `secret:` in the profile. Takes effect at
 * the next parse_options; an empty text (or null) means none. 0 on success.
 * When the controller port is taken by another program, parse_options fails
 * and the log names the port. */
CLASH_EXPORT int64_t set_ext_controller_secret(const char* secret);
/* Stops a running engine and starts one with the settings above; 0 when it runs. */
CLASH_EXPORT uint8_t parse_options(void);
/* Why the last parse_options failed, in words for the user; empty after one that
 * succeeded or before the first. */
CLASH_EXPORT const char* get_start_error(void);

/* The general settings in force, as a JSON object. */
CLASH_EXPORT const char* get_configs(void);
/* Applies the members of a JSON object ("port", "socks-port", "mixed-port",
 * "mode", "allow-lan", "log-level", "ipv6") at once; 0 when all are in force.
 * {"tun": {"enable": true|false}} switches TUN mode and returns at once:
 * get_configs' "tun" member ("enable", "state", "error") follows it. */
CLASH_EXPORT int64_t change_config_field(const char* json);
/* {"proxies": {name: {"type", "name", "now", "all", "history"}}} */
CLASH_EXPORT const char* get_proxies(void);
/* 0 when the file is a profile the engine accepts. */
CLASH_EXPORT int64_t is_config_valid(const char* path);
/* {"Up": bytes per second, "Down": bytes per second} over the last second. */
CLASH_EXPORT const char* get_traffic(void);
/* Selects node in the select group; 0 when the group now uses it. */
CLASH_EXPORT int64_t change_proxy(const char* group, const char* node);
/* Returns at once; later posts exactly one {"delay": ms} ({"delay": -1} on
 * failure or time-out) to port through the bridge. Without a running engine
 * the -1 is posted before the call returns. */
CLASH_EXPORT void async_test_delay(const char* name, const char* url, int64_t timeout_ms, int64_t port);

#ifdef __cplusplus
}
#endif

#endif

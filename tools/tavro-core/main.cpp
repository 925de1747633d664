// tavro-core: runs the engine without the desktop app, through the same C
// entry points the app uses (libclash.so opened with dlopen).
//
//   tavro-core -d HOME_DIR -f PROFILE [--controller-port PORT] [--secret SECRET]
//
// Without --secret the controller gets a fresh random secret, printed once.

#include "clash.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Entry {
  void* handle;
  template <class F>
  F get(const char* name) const {
    auto f = reinterpret_cast<F>(dlsym(handle, name));
    if (!f) {
      std::fprintf(stderr, "tavro-core: libclash.so lacks %s\n", name);
      std::exit(2);
    }
    return f;
  }
};

// By name first, as the app does; then beside the program, for loaders that do
// not apply our RUNPATH to dlopen (a sanitizer runtime intercepting it).
void* open_library() {
  if (void* h = dlopen("libclash.so", RTLD_NOW | RTLD_LOCAL)) return h;
  std::error_code ec;
  const auto bin = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (const char* dir : {"../lib", "../lib/tavro-pro", "../lib/x86_64-linux-gnu/tavro-pro"}) {
    const auto path = bin / dir / "libclash.so";
    if (std::filesystem::exists(path, ec)) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return dlopen("libclash.so", RTLD_NOW | RTLD_LOCAL);  // again, for its error text
}

void usage() {
  std::fprintf(stderr, "usage: tavro-core -d HOME_DIR -f PROFILE [--controller-port PORT] [--secret SECRET]\n");
  std::exit(2);
}

// 32 bytes from the system's random source, as hex; empty when it fails.
std::string random_secret() {
  unsigned char bytes[32];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const auto n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, profile, secret;
  bool secret_given = false;
  long controller = 22345;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool port_option = arg == "--controller-port" || arg == "--controller";
    if ((arg == "-d" || arg == "-f" || arg == "--secret" || port_option) && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "-d") home = value;
      else if (arg == "-f") profile = value;
      else if (arg == "--secret") {
        secret = value;
        secret_given = true;
      } else {
        char* end = nullptr;
        controller = std::strtol(value.c_str(), &end, 10);
        if (*end || controller < 0 || controller > 65535) usage();
      }
    } else {
      usage();
    }
  }
  if (home.empty() || profile.empty()) usage();
  std::error_code ec;
  home = std::filesystem::absolute(home, ec).string();
  profile = std::filesystem::absolute(profile, ec).string();

  // Signals are taken by sigwait below, so block them before the engine's threads exist.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  void* handle = open_library();
  if (!handle) {
    std::fprintf(stderr, "tavro-core: %s\n", dlerror());
    return 2;
  }
  const Entry lib{handle};
  lib.get<decltype(&set_home_dir)>("set_home_dir")(home.c_str());
  lib.get<decltype(&clash_init)>("clash_init")(home.c_str());
  lib.get<decltype(&set_config)>("set_config")(profile.c_str());
  lib.get<decltype(&set_ext_controller)>("set_ext_controller")(controller);
  if (controller != 0 && !secret_given) {
    secret = random_secret();
    if (secret.empty()) {
      std::fprintf(stderr, "tavro-core: cannot read the system's random source: %s\n", std::strerror(errno));
      return 2;
    }
  }
  lib.get<decltype(&set_ext_controller_secret)>("set_ext_controller_secret")(secret.c_str());
  if (lib.get<decltype(&parse_options)>("parse_options")() != 0) {
    std::fprintf(stderr, "tavro-core: start failed: %s\n", lib.get<decltype(&get_start_error)>("get_start_error")());
    return 1;
  }
  const auto configs = nlohmann::json::parse(lib.get<decltype(&get_configs)>("get_configs")(), nullptr, false);
  if (!configs.is_discarded()) {
    for (const char* key : {"mixed-port", "port", "socks-port"}) {
      if (configs.value(key, 0) != 0) std::printf("%s: %d\n", key, configs.value(key, 0));
    }
    std::printf("mode: %s\n", configs.value("mode", std::string("rule")).c_str());
  }
  if (controller != 0) std::printf("controller: http://127.0.0.1:%ld\n", controller);
  if (controller != 0 && !secret_given) std::printf("controller secret: %s\n", secret.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  std::printf("stopping on %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  std::fflush(stdout);
  return 0;  // the library stops its engine and joins its threads at exit
}

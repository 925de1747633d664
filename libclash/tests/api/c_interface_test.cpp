// The C interface as the app uses it: libclash.so opened with dlopen and every
// entry point resolved by name.

#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include "clash.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace clash {
namespace {

using json = nlohmann::json;

struct Library {
  void* handle = nullptr;
  decltype(&::init_native_api_bridge) init_native_api_bridge;
  decltype(&::set_home_dir) set_home_dir;
  decltype(&::clash_init) clash_init;
  decltype(&::set_config) set_config;
  decltype(&::set_ext_controller) set_ext_controller;
  decltype(&::set_ext_controller_secret) set_ext_controller_secret;
  decltype(&::parse_options) parse_options;
  decltype(&::get_start_error) get_start_error;
  decltype(&::get_configs) get_configs;
  decltype(&::change_config_field) change_config_field;
  decltype(&::get_proxies) get_proxies;
  decltype(&::is_config_valid) is_config_valid;
  decltype(&::get_traffic) get_traffic;
  decltype(&::change_proxy) change_proxy;
  decltype(&::async_test_delay) async_test_delay;

  template <class F>
  void resolve(F& slot, const char* name) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    ASSERT_NE(slot, nullptr) << name << " is not exported";
  }

  void open() {
    const char* bin = std::getenv("TAVRO_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    handle = dlopen((std::string(bin) + "/lib/libclash.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    resolve(init_native_api_bridge, "init_native_api_bridge");
    resolve(set_home_dir, "set_home_dir");
    resolve(clash_init, "clash_init");
    resolve(set_config, "set_config");
    resolve(set_ext_controller, "set_ext_controller");
    resolve(set_ext_controller_secret, "set_ext_controller_secret");
    resolve(parse_options, "parse_options");
    resolve(get_start_error, "get_start_error");
    resolve(get_configs, "get_configs");
    resolve(change_config_field, "change_config_field");
    resolve(get_proxies, "get_proxies");
    resolve(is_config_valid, "is_config_valid");
    resolve(get_traffic, "get_traffic");
    resolve(change_proxy, "change_proxy");
    resolve(async_test_delay, "async_test_delay");
  }
};

// Messages posted through the bridge, by port.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::int64_t, std::vector<std::string>> messages;

  static void post(std::int64_t port, const char* message, void* context) {
    auto* self = static_cast<Inbox*>(context);
    std::lock_guard lock(self->mutex);
    self->messages[port].emplace_back(message);
    self->changed.notify_all();
  }

  bool wait_for(std::size_t ports, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return messages.size() >= ports; });
  }
};

class CInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.open();
    bridge.version = CLASH_NATIVE_BRIDGE_VERSION;
    bridge.post = &Inbox::post;
    bridge.context = &inbox;
    lib.init_native_api_bridge(&bridge);
  }

  std::string profile(std::uint16_t mixed, std::uint16_t socks, std::uint16_t dead_port) const {
    return "mixed-port: " + std::to_string(mixed) + "\nsocks-port: " + std::to_string(socks) +
           "\nport: 0\nmode: rule\nlog-level: info\n"
           "proxies:\n"
           "  - {name: \"香港 01\", type: socks5, server: 127.0.0.1, port: " + std::to_string(dead_port) + "}\n"
           "proxy-groups:\n"
           "  - {name: \"节点选择\", type: select, proxies: [DIRECT, \"香港 01\"]}\n"
           "rules:\n"
           "  - MATCH,节点选择\n";
  }

  // The call sequence of a sign-in.
  std::uint8_t start(const std::filesystem::path& config, std::uint16_t controller) {
    lib.set_home_dir(home.path().c_str());
    lib.clash_init(home.path().c_str());
    lib.set_config(config.c_str());
    lib.set_ext_controller(controller);
    return lib.parse_options();
  }

  Library lib;
  Inbox inbox;
  ClashNativeBridge bridge{};
  test::TempDir home;
};

TEST_F(CInterface, StartsReportsSelectsAndRestartsInOneProcess) {
  const auto mixed = test::free_port(), socks = test::free_port(), dead = test::free_port();
  const auto config = home.write("config.yaml", profile(mixed, socks, dead));
  ASSERT_EQ(lib.is_config_valid(config.c_str()), 0);
  ASSERT_EQ(start(config, test::free_port()), 0);

  const char* configs_text = lib.get_configs();
  const auto configs = json::parse(configs_text);
  EXPECT_EQ(configs["mixed-port"], mixed);
  EXPECT_EQ(configs["socks-port"], socks);
  EXPECT_EQ(configs["port"], 0);
  EXPECT_EQ(configs["mode"], "rule");
  const std::string configs_copy = configs_text;

  const auto proxies = json::parse(lib.get_proxies())["proxies"];
  ASSERT_TRUE(proxies.contains("香港 01"));
  EXPECT_EQ(proxies["香港 01"]["type"], "Socks5");
  EXPECT_EQ(proxies["节点选择"]["type"], "Selector");
  EXPECT_EQ(proxies["节点选择"]["now"], "DIRECT");
  EXPECT_EQ(proxies["节点选择"]["all"], json::parse(R"(["DIRECT", "香港 01"])"));
  EXPECT_EQ(proxies["GLOBAL"]["type"], "Selector");
  // Another entry point's call leaves the earlier result alone.
  EXPECT_EQ(std::string(configs_text), configs_copy);

  EXPECT_EQ(lib.change_proxy("节点选择", "香港 01"), 0);
  EXPECT_NE(lib.change_proxy("节点选择", "missing"), 0);
  EXPECT_NE(lib.change_proxy("香港 01", "DIRECT"), 0);  // not a group
  EXPECT_EQ(json::parse(lib.get_proxies())["proxies"]["节点选择"]["now"], "香港 01");

  EXPECT_EQ(lib.change_config_field(R"({"mode":"global"})"), 0);
  EXPECT_EQ(json::parse(lib.get_configs())["mode"], "global");
  EXPECT_NE(lib.change_config_field(R"({"mode":"sideways"})"), 0);
  EXPECT_NE(lib.change_config_field("not json"), 0);

  const auto traffic = json::parse(lib.get_traffic());
  EXPECT_TRUE(traffic["Up"].is_number());
  EXPECT_TRUE(traffic["Down"].is_number());

  // A new sign-in: the same sequence with other ports replaces the engine.
  const auto threads_running = test::thread_count();
  const auto mixed2 = test::free_port();
  const auto config2 = home.write("velk.yaml", profile(mixed2, 0, dead));
  ASSERT_EQ(start(config2, test::free_port()), 0);
  EXPECT_EQ(json::parse(lib.get_configs())["mixed-port"], mixed2);
  EXPECT_FALSE(test::wait_for_port(mixed, std::chrono::milliseconds(100)));
  EXPECT_TRUE(test::wait_for_port(mixed2, std::chrono::milliseconds(100)));
  EXPECT_EQ(test::thread_count(), threads_running);
}

TEST_F(CInterface, TwoMeasurementsAtOnceEachPostOnce) {
  test::OriginServer origin;
  const auto dead = test::free_port();
  const auto config = home.write("config.yaml", profile(test::free_port(), 0, dead));
  ASSERT_EQ(start(config, test::free_port()), 0);
  lib.async_test_delay("节点选择", origin.url("/generate_204").c_str(), 5000, 11);
  lib.async_test_delay("香港 01", origin.url("/generate_204").c_str(), 5000, 12);
  lib.async_test_delay("no such node", origin.url("/").c_str(), 5000, 13);
  ASSERT_TRUE(inbox.wait_for(3, std::chrono::seconds(6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a second message would arrive by now
  std::lock_guard lock(inbox.mutex);
  ASSERT_EQ(inbox.messages[11].size(), 1u);
  ASSERT_EQ(inbox.messages[12].size(), 1u);
  ASSERT_EQ(inbox.messages[13].size(), 1u);
  EXPECT_GE(json::parse(inbox.messages[11][0])["delay"].get<int>(), 0);
  EXPECT_EQ(json::parse(inbox.messages[12][0])["delay"], -1);  // its server is not there
  EXPECT_EQ(json::parse(inbox.messages[13][0])["delay"], -1);
}

TEST_F(CInterface, RefusedProfilesAndBusyPortsFailTheStart) {
  EXPECT_NE(lib.is_config_valid(home.write("bad.yaml", "proxies: [").c_str()), 0);
  EXPECT_NE(lib.is_config_valid((home.path() / "missing.yaml").c_str()), 0);
  const auto unknown_member = home.write(
      "member.yaml", "proxy-groups:\n  - {name: g, type: select, proxies: [nowhere]}\nrules:\n  - MATCH,g\n");
  EXPECT_NE(lib.is_config_valid(unknown_member.c_str()), 0);
  EXPECT_NE(start(unknown_member, 0), 0);
  EXPECT_NE(std::string(lib.get_start_error()).find("is not a proxy or group"), std::string::npos) << lib.get_start_error();

  test::OriginServer busy;  // holds a port
  const auto config = home.write("config.yaml", profile(busy.port(), 0, test::free_port()));
  EXPECT_NE(start(config, 0), 0);
  std::ifstream log(home.path() / "logs" / "core.log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find(":" + std::to_string(busy.port())), std::string::npos) << text.str();
  EXPECT_NE(std::string(lib.get_start_error()).find(std::to_string(busy.port())), std::string::npos);
  EXPECT_EQ(json::parse(lib.get_traffic()), json::parse(R"({"Up":0,"Down":0})"));

  // A start that succeeds forgets the last refusal.
  ASSERT_EQ(start(home.write("good.yaml", profile(test::free_port(), 0, test::free_port())), 0), 0);
  EXPECT_STREQ(lib.get_start_error(), "");
}

TEST_F(CInterface, ControllerSecretTakesEffectAtTheNextStart) {
  const auto config = home.write("config.yaml", "secret: from-profile\n" + profile(test::free_port(), 0, test::free_port()));
  const auto status = [](std::uint16_t port, const std::string& secret) {
    std::vector<std::string> args{"-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}"};
    if (!secret.empty()) args.insert(args.end(), {"-H", "Authorization: Bearer " + secret});
    args.push_back("http://127.0.0.1:" + std::to_string(port) + "/version");
    return test::run("curl", args).out;
  };
  ASSERT_EQ(lib.set_ext_controller_secret("from-host"), 0);
  const auto port = test::free_port();
  ASSERT_EQ(start(config, port), 0);
  EXPECT_EQ(status(port, ""), "401");
  EXPECT_EQ(status(port, "from-profile"), "401");
  EXPECT_EQ(status(port, "from-host"), "200");

  // An empty secret leaves the profile's in force.
  ASSERT_EQ(lib.set_ext_controller_secret(""), 0);
  const auto port2 = test::free_port();
  ASSERT_EQ(start(config, port2), 0);
  EXPECT_EQ(status(port2, "from-host"), "401");
  EXPECT_EQ(status(port2, "from-profile"), "200");
}

// CPU time of the calling thread: the bound is on the work done, so a test run
// that shares the machine with other tests does not make the refusal look slow.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto refusal_time = std::chrono::seconds(5);  // instrumented code runs several times slower
#else
constexpr auto refusal_time = std::chrono::seconds(1);
#endif

// Profiles built to exhaust the validator: each is refused with its reason,
// quickly and without holding more than a small multiple of its own size.
TEST_F(CInterface, HostileProfilesAreRefusedFastInBoundedMemory) {
  std::string rules = "rules:\n";
  for (int i = 0; i < 1'000'000; ++i) rules += "- MATCH,DIRECT\n";
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  const struct {
    const char* name;
    std::string text;
    std::uintmax_t size;  // the file is extended to this size when larger than the text
  } cases[] = {
      {"100 MB string", "proxies: [{type: direct, name: \"", 100u << 20},
      {"1,000,000 rules", rules, 0},
      {"alias bomb", bomb + "rules: *a9\n", 0},
      {"10,000-deep nesting", "rules: " + std::string(10'000, '[') + std::string(10'000, ']'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = home.write("hostile.yaml", c.text);
    if (c.size > c.text.size()) std::filesystem::resize_file(path, c.size);
    const auto rss_before = peak_rss_kib();
    const auto start = thread_cpu_time();
    EXPECT_NE(lib.is_config_valid(path.c_str()), 0);
    const auto took = thread_cpu_time() - start;
    EXPECT_LT(took, refusal_time);
    EXPECT_LT(peak_rss_kib() - rss_before, 256 * 1024);
    std::printf("%s: refused in %lld ms, peak RSS +%ld KiB\n", c.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                peak_rss_kib() - rss_before);
  }
}

}  // namespace
}  // namespace clash

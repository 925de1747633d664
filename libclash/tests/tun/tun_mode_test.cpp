// TUN mode switched while the engine runs: through PATCH /configs and
// profile reloads, with the real helper in namespaces made here (a "client"
// whose default route the device takes, a "world" with an HTTP origin), and
// with helpers that fail or never answer.

#include "support/processes.hpp"
#include "tun/network_namespace.hpp"
#include "tun/world_servers.hpp"
#include "support/wait_and_read.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace clash {
namespace {

using clash::test::read_file;
using clash::test::eventually;

using test::NetworkNamespace;
using namespace std::chrono_literals;

constexpr const char* origin = "203.0.113.50";

// Each line in tun_lines must carry the two-space indent of the tun section and end in a newline,
// or "rules:" would join its last line. An empty text leaves the section with stack and auto-route
// only, and no enable key.
std::string profile_text(const std::string& tun_lines) {
  return "mixed-port: 7890\nmode: rule\nlog-level: info\n"
         "tun:\n  stack: system\n  auto-route: true\n" +
         tun_lines + "rules:\n  - MATCH,DIRECT\n";
}

class TunSwitch : public ::testing::Test {
 protected:
  // The uplink's peer end moves to world first and gets its address afterwards, because a link
  // loses its addresses and goes down when it changes namespace. The origin address sits on
  // world's loopback, so the client reaches it only by routing through the uplink.
  void SetUp() override {
    client.ip({"link", "set", "uplink0p", "netns", world.name()});
    world.ip({"addr", "add", "192.0.2.1/24", "dev", "uplink0p"});
    world.ip({"link", "set", "uplink0p", "up"});
    world.ip({"addr", "add", std::string(origin) + "/32", "dev", "lo"});
    servers = std::make_unique<test::WorldServers>(world, std::vector<std::uint16_t>{80},
                                                   std::vector<std::uint16_t>{});
    // Taken after the uplink is in place and before an engine exists, so any later difference
    // comes from the engine, its helper or the test itself.
    before = client.snapshot();
    setenv("TAVRO_TUN_HELPER", test::tun_helper_path().c_str(), 1);
  }

  // The environment belongs to the whole test process; a failing helper set by one test must not
  // stay for the next.
  void TearDown() override { setenv("TAVRO_TUN_HELPER", test::tun_helper_path().c_str(), 1); }

  std::string log() { return read_file(home.path() / "logs" / "core.log"); }

  void start_engine(const std::string& tun_lines) {
    const auto profile = home.write("config.yaml", profile_text(tun_lines));
    // "ip netns exec" replaces itself with the command, so engine->pid() is the core itself.
    // stop_engine's signal and helper_pid's search for children both depend on that. The
    // controller listens inside the client's namespace, which is why curl is run there too.
    engine = std::make_unique<test::PeerProcess>(
        "ip", std::vector<std::string>{"netns", "exec", client.name(), test::tavro_core_path(), "-d",
                                       home.path().string(), "-f", profile.string(), "--controller-port", "9090",
                                       "--secret", "tun-switch-test"});
    ASSERT_TRUE(eventually([&] { return log().find("controller listening") != std::string::npos; })) << log();
  }

  // Returns once the process has ended, so a snapshot compared afterwards sees what the engine
  // left behind and not a clean-up still going on.
  void stop_engine() {
    ASSERT_EQ(kill(engine->pid(), SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return !engine->running(); }));
    engine.reset();
  }

  test::RunResult curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", client.name(), test::find_program("curl"), "-sS", "--max-time", "20"});
    return test::run("ip", args, 30s);
  }

  // The controller's answer: the status code, then the body.
  std::pair<std::string, std::string> controller(const std::string& method, const std::string& path,
                                                 const std::string& body = {}) {
    std::vector<std::string> args{"-X", method, "-H", "Authorization: Bearer tun-switch-test", "-w", "\n%{http_code}"};
    if (!body.empty()) args.insert(args.end(), {"-H", "Content-Type: application/json", "-d", body});
    args.push_back("http://127.0.0.1:9090" + path);
    auto out = curl(args).out;
    // The -w format puts the code after the last newline, so newlines within the body do no harm.
    // A 204 without a body arrives as "\n204" and gives {"204", ""}.
    const auto newline = out.rfind('\n');
    if (newline == std::string::npos) return {"", out};
    return {out.substr(newline + 1), out.substr(0, newline)};
  }

  // An answer that is not JSON, or has no tun section, gives a null value instead of an exception.
  // state_is then returns false, and a wait around it simply tries again.
  nlohmann::json tun_status() {
    const auto configs = nlohmann::json::parse(controller("GET", "/configs").second, nullptr, false);
    return configs.is_object() && configs.contains("tun") ? configs["tun"] : nlohmann::json();
  }

  bool state_is(const std::string& state) {
    const auto tun = tun_status();
    return tun.is_object() && tun["state"] == state;
  }

  // Gives the status code only. A 204 means the request was taken, not that the device is up or
  // down, so callers wait for the state afterwards.
  std::string patch_tun(bool on) {
    return controller("PATCH", "/configs", std::string("{\"tun\": {\"enable\": ") + (on ? "true" : "false") + "}}")
        .first;
  }

  // The engine's child processes, one pid per line; empty when it has none. Network namespaces do
  // not separate pids, so pgrep can run outside the client.
  std::string helper_pid() {
    auto out = test::run("pgrep", {"-P", std::to_string(engine->pid())}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Straight from the client, as a program that ignores the proxy setting.
  std::string fetch_origin() { return curl({std::string("http://") + origin + "/"}).out; }

  // Members are destroyed from the last to the first: the engine goes while its home folder and
  // the namespaces still exist, and the servers' thread ends before world goes. Tests that never
  // call stop_engine rely on this order.
  NetworkNamespace world{false};
  NetworkNamespace client;
  std::unique_ptr<test::WorldServers> servers;
  test::TempDir home;
  std::string before;
  std::unique_ptr<test::PeerProcess> engine;
};

TEST_F(TunSwitch, OnAndOffByPatchLeavesLinksRoutesAndRulesAsTheyWere) {
  start_engine("  mtu: 1500\n");
  auto tun = tun_status();
  EXPECT_EQ(tun["enable"], false) << tun;
  EXPECT_EQ(tun["state"], "off") << tun;
  EXPECT_EQ(tun["device"], "tavro0") << tun;

  // The second round uses the same engine, so anything the first one left behind would show when
  // the device is switched on again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(patch_tun(true), "204");
    ASSERT_TRUE(eventually([&] { return state_is("on"); })) << tun_status() << log();
    EXPECT_EQ(tun_status()["enable"], true);
    EXPECT_EQ(client.route_device(origin), "tavro0");
    // A size in bytes, used as the offset where the search below starts. Without it, the second
    // round would be satisfied by the first round's log line.
    const auto lines = log().size();
    // The origin sees the client's own address with the device on or off, since the profile sends
    // everything DIRECT. Only the log line checked next tells that the engine carried the request.
    EXPECT_EQ(fetch_origin(), "seen 192.0.2.2 port 80");
    // The connection's line is written when it ends, which may be just after curl is done.
    EXPECT_TRUE(eventually([&] { return log().find("[TCP] 203.0.113.50:80 match", lines) != std::string::npos; }))
        << "carried by the engine";

    // A connection the device carries when it goes off.
    int held = -1;
    // The socket is made on a thread inside the client, so it takes the client's routes, and it
    // can still be closed from here. No request is sent on it, which keeps the connection open.
    test::run_inside(client, [&] {
      held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(80);
      inet_pton(AF_INET, origin, &to.sin_addr);
      ASSERT_EQ(connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    });
    const auto tun_connections = [&] {
      const auto listed = nlohmann::json::parse(controller("GET", "/connections").second, nullptr, false);
      int count = 0;
      for (const auto& c : listed.value("connections", nlohmann::json::array()))
        count += c["metadata"]["type"] == "tun";
      return count;
    };
    // Waiting for exactly one covers both sides: the held connection has to be listed and curl's
    // finished one has to be gone.
    ASSERT_TRUE(eventually([&] { return tun_connections() == 1; }));

    ASSERT_EQ(patch_tun(false), "204");
    ASSERT_TRUE(eventually([&] { return state_is("off"); })) << tun_status();
    // Checked without waiting: once the state reads "off", the connections the device carried must
    // already have ended.
    EXPECT_EQ(tun_connections(), 0);
    EXPECT_EQ(tun_status()["error"], "");
    EXPECT_TRUE(eventually([&] { return client.snapshot() == before; })) << client.snapshot();
    // Closed only after the count above, so that it was the engine and not the test that ended the
    // connection.
    close(held);
    EXPECT_EQ(fetch_origin(), "seen 192.0.2.2 port 80") << "straight again";
  }
  stop_engine();
  EXPECT_EQ(client.snapshot(), before);
}

TEST_F(TunSwitch, AHelperThatGoesAwayShowsInConfigs) {
  start_engine("  enable: true\n  mtu: 1500\n");
  ASSERT_TRUE(eventually([&] { return state_is("on"); })) << log();
  const auto helper = helper_pid();
  ASSERT_FALSE(helper.empty());
  // SIGKILL leaves the helper no chance to undo its work, so the engine has to notice the loss by
  // itself.
  ASSERT_EQ(kill(std::stoi(helper), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return state_is("off"); })) << tun_status();
  EXPECT_EQ(tun_status()["error"], "the TUN helper has stopped");
  EXPECT_TRUE(eventually([&] { return client.ip({"-o", "link"}).find("tavro0") == std::string::npos; }));
  // Switched on again, it works as before (and the new helper removes the rules the killed one left).
  ASSERT_EQ(patch_tun(true), "204");
  ASSERT_TRUE(eventually([&] { return state_is("on"); })) << log();
  EXPECT_EQ(tun_status()["error"], "");
  EXPECT_EQ(fetch_origin(), "seen 192.0.2.2 port 80");
  stop_engine();
  EXPECT_EQ(client.snapshot(), before);
}

// A wrong type is refused both for the enable value and for the whole tun section, and the refused
// requests must leave the device off.
TEST_F(TunSwitch, PatchRefusesAnEnableThatIsNotABoolean) {
  start_engine("");
  EXPECT_EQ(controller("PATCH", "/configs", R"({"tun": {"enable": "yes"}})").first, "400");
  EXPECT_EQ(controller("PATCH", "/configs", R"({"tun": true})").first, "400");
  EXPECT_EQ(tun_status()["state"], "off");
}

// The profile alone brings the device up, and SIGTERM arrives without a switch-off before it. The
// snapshot is compared at once, so links, routes and rules must be back by the time the engine's
// process ends.
TEST_F(TunSwitch, StopsWithTheEngineAndStartsWithTheNextOne) {
  start_engine("  enable: true\n  mtu: 1500\n");
  ASSERT_TRUE(eventually([&] { return state_is("on"); })) << log();
  stop_engine();
  EXPECT_EQ(client.snapshot(), before);
}

// One engine goes through a chain of profiles, each compared with the one before. The helper's pid
// tells whether the device was kept (same pid) or made anew (another pid).
TEST_F(TunSwitch, AReloadKeepsAnUnchangedDeviceAndRestartsAChangedOne) {
  start_engine("  mtu: 1500\n");
  ASSERT_EQ(patch_tun(true), "204");
  ASSERT_TRUE(eventually([&] { return state_is("on"); })) << log();
  const auto first_helper = helper_pid();
  ASSERT_FALSE(first_helper.empty());
  const auto reload = [&](const std::string& name, const std::string& tun_lines) {
    // The path goes into the JSON text unescaped, so file names given here must not contain quotes
    // or backslashes.
    const auto path = home.write(name, profile_text(tun_lines));
    return controller("PUT", "/configs", "{\"path\": \"" + path.string() + "\"}").first;
  };

  // The switch the user turned on outlives a profile whose tun section is the same.
  ASSERT_EQ(reload("same.yaml", "  mtu: 1500\n"), "204");
  // No waiting here or for the pid below: an unchanged section must not make the device go off
  // even briefly.
  EXPECT_EQ(tun_status()["state"], "on");
  EXPECT_EQ(helper_pid(), first_helper);

  ASSERT_EQ(reload("mtu.yaml", "  mtu: 1400\n"), "204");
  // "on" may still describe the old device, so the wait also asks for the new MTU. The full list
  // is searched first because ip fails when asked by name for a link that does not exist.
  ASSERT_TRUE(eventually([&] {
    return state_is("on") && client.ip({"-o", "link", "show"}).find("tavro0: <") != std::string::npos &&
           client.ip({"-o", "link", "show", "tavro0"}).find("mtu 1400") != std::string::npos;
  })) << log();
  EXPECT_NE(helper_pid(), first_helper);
  EXPECT_EQ(fetch_origin(), "seen 192.0.2.2 port 80");
  // Such a rule skips a table's default route but keeps its more specific ones, so directly
  // connected networks are still reached without the device.
  EXPECT_NE(client.ip({"rule"}).find("suppress_prefixlength"), std::string::npos) << "local networks stay outside";

  const std::string strict = "  mtu: 1400\n  strict-route: true\n";
  ASSERT_EQ(reload("strict.yaml", strict), "204");
  ASSERT_TRUE(eventually([&] { return state_is("on") && client.ip({"rule"}).find("lookup 7235") != std::string::npos; }))
      << log();
  EXPECT_EQ(client.ip({"rule"}).find("suppress_prefixlength"), std::string::npos) << client.ip({"rule"});
  EXPECT_EQ(client.route_device("192.0.2.77"), "tavro0") << "the local network too";
  EXPECT_EQ(fetch_origin(), "seen 192.0.2.2 port 80");

  // What counts is the change from the previous profile's enable, not the switch's present
  // position. strict.yaml has no enable, which means false, so off.yaml changes nothing and the
  // patched "on" stays. on.yaml then makes it true, and off-again.yaml, going from true to false,
  // switches the device off.
  ASSERT_EQ(reload("off.yaml", "  enable: false\n" + strict), "204");
  EXPECT_EQ(tun_status()["state"], "on") << "enable is as before: unchanged";
  ASSERT_EQ(reload("on.yaml", "  enable: true\n" + strict), "204");
  ASSERT_EQ(reload("off-again.yaml", "  enable: false\n" + strict), "204");
  ASSERT_TRUE(eventually([&] { return state_is("off"); })) << log();
  EXPECT_TRUE(eventually([&] { return client.snapshot() == before; })) << client.snapshot();
  stop_engine();
}

// A helper that exits with this status, as pkexec does when the password
// is refused (126) or the program is missing (127).
struct FailingHelper {
  const char* name;
  int status;
  const char* error;
};

// TunSwitch already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TunSwitchFailure : public TunSwitch, public ::testing::WithParamInterface<FailingHelper> {};

TEST_P(TunSwitchFailure, IsShownInConfigsAndTheMixedPortKeepsWorking) {
  const auto helper = home.write("helper.sh", "#!/bin/sh\nexit " + std::to_string(GetParam().status) + "\n");
  chmod(helper.c_str(), 0755);
  // Has to come before start_engine: a process gets its copy of the environment when it starts.
  setenv("TAVRO_TUN_HELPER", helper.c_str(), 1);
  start_engine("");
  ASSERT_EQ(patch_tun(true), "204");
  // The state is "off" before the switch as well, so only the error text shows that the helper was
  // tried and failed.
  ASSERT_TRUE(eventually([&] { return state_is("off") && tun_status()["error"] != ""; })) << tun_status();
  const auto tun = tun_status();
  EXPECT_EQ(tun["error"], GetParam().error);
  EXPECT_EQ(tun["enable"], false);
  EXPECT_NE(log().find(std::string("TUN mode is off: ") + GetParam().error), std::string::npos) << log();
  EXPECT_EQ(curl({"-x", "http://127.0.0.1:7890", std::string("http://") + origin + "/"}).out,
            "seen 192.0.2.2 port 80");
  EXPECT_EQ(client.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, TunSwitchFailure,
    ::testing::Values(FailingHelper{"NotAuthorised", 126, "the TUN helper was not authorised"},
                      FailingHelper{"NotInstalled", 127, "the TUN helper could not be started (is it installed?)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The link is added after the fixture's snapshot, so this test looks for the engine's rule instead
// of comparing with before.
TEST_F(TunSwitch, ADeviceNameInUseIsShownInConfigs) {
  client.add_link("tavro0");
  start_engine("");
  ASSERT_EQ(patch_tun(true), "204");
  ASSERT_TRUE(eventually([&] { return state_is("off") && tun_status()["error"] != ""; })) << tun_status();
  EXPECT_EQ(tun_status()["error"], "TUN helper: device name tavro0 is already in use");
  EXPECT_EQ(client.ip({"rule"}).find("lookup 7235"), std::string::npos) << "nothing was added";
}

// The script uses exec so that sleep takes the shell's place: the engine's child is then the
// sleeping process itself, and no grandchild outlives it when it is ended.
TEST_F(TunSwitch, OffWhileTheHelperWaitsForAPasswordEndsTheWait) {
  // As pkexec waiting for a password: started, never answering.
  const auto helper = home.write("helper.sh", "#!/bin/sh\nexec sleep 600\n");
  chmod(helper.c_str(), 0755);
  setenv("TAVRO_TUN_HELPER", helper.c_str(), 1);
  start_engine("");
  ASSERT_EQ(patch_tun(true), "204");
  // Once the child exists the switch is truly waiting on it, so the "starting" checked next is the
  // state during the wait.
  ASSERT_TRUE(eventually([&] { return !helper_pid().empty(); }));
  // The controller answers all the while.
  EXPECT_EQ(tun_status()["state"], "starting");
  EXPECT_EQ(curl({"-x", "http://127.0.0.1:7890", std::string("http://") + origin + "/"}).out,
            "seen 192.0.2.2 port 80");
  ASSERT_EQ(patch_tun(false), "204");
  EXPECT_TRUE(eventually([&] { return state_is("off"); })) << tun_status();
  EXPECT_EQ(tun_status()["error"], "");
  EXPECT_TRUE(eventually([&] { return helper_pid().empty(); })) << "the waiting helper is ended";
  stop_engine();
}

}  // namespace
}  // namespace clash

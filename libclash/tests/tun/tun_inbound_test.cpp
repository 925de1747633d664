// The engine's TUN mode end to end, in namespaces made here: a "client"
// whose default route the engine's device takes, and a "world" behind the
// client's uplink with an HTTP origin, a UDP echo and an ss-server node that
// tell who reached them.

#include "support/processes.hpp"
#include "tun/network_namespace.hpp"
#include "tun/world_servers.hpp"
#include "support/wait_and_read.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
constexpr const char* node = "198.51.100.7";
constexpr const char* client_address = "192.0.2.2";

std::string profile_text() {
  return std::string("mixed-port: 0\nmode: rule\nlog-level: info\n"
                     "tun:\n  enable: true\n  stack: system\n  auto-route: true\n  mtu: 1500\n"
                     "  dns-hijack: [any:53]\n"
                     "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  nameserver: [203.0.113.53]\n"
                     "  fake-ip-filter: [real.test]\n"
                     "proxies:\n  - {name: node, type: ss, server: ") +
         node +
         ", port: 8388, cipher: aes-128-gcm, password: tun-test-secret, udp: true}\n"
         "rules:\n  - DOMAIN,named.test,node\n  - DST-PORT,8080,node\n  - DST-PORT,7007,node\n  - MATCH,DIRECT\n";
}

// Waits for a condition the engine or the kernel reaches by itself; the
// bound is far above any real wait and only stops a broken run.
class TunInboundWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    client.ip({"link", "set", "uplink0p", "netns", world.name()});
    world.ip({"addr", "add", "192.0.2.1/24", "dev", "uplink0p"});
    world.ip({"link", "set", "uplink0p", "up"});
    world.ip({"addr", "add", std::string(origin) + "/32", "dev", "lo"});
    world.ip({"addr", "add", std::string(node) + "/32", "dev", "lo"});
    world.ip({"addr", "add", "203.0.113.53/32", "dev", "lo"});
    servers = std::make_unique<test::WorldServers>(world, std::vector<std::uint16_t>{80, 8080},
                                                   std::vector<std::uint16_t>{7, 7007}, true);
    ss_server = std::make_unique<test::PeerProcess>(
        "ip", std::vector<std::string>{"netns", "exec", world.name(), test::find_program("ss-server"), "-s", node,
                                       "-p", "8388", "-k", "tun-test-secret", "-m", "aes-128-gcm", "-u", "-d",
                                       "203.0.113.53"});
    // Programs run in the client ask the address past the device, as a
    // machine's resolver would; "ip netns exec" puts this file in place.
    netns_etc = std::filesystem::path("/etc/netns") / client.name();
    std::filesystem::create_directories(netns_etc);
    std::ofstream(netns_etc / "resolv.conf") << "nameserver 198.18.0.99\n";
    ASSERT_TRUE(eventually([&] { return world.ip({"-o", "addr"}).size() > 0 && node_listening(); }));
    before = client.snapshot();
    profile = home.write("config.yaml", profile_text());
    setenv("TAVRO_TUN_HELPER", test::tun_helper_path().c_str(), 1);
  }

  bool node_listening() {
    bool ok = false;
    test::run_inside(world, [&] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(8388);
      inet_pton(AF_INET, node, &to.sin_addr);
      ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      close(fd);
    });
    return ok;
  }

  std::unique_ptr<test::PeerProcess> start_engine(const std::string& controller_port = "0") {
    const auto log = home.path() / "logs" / "core.log";
    const auto lines_before = read_file(log).size();
    auto engine = std::make_unique<test::PeerProcess>(
        "ip", std::vector<std::string>{"netns", "exec", client.name(), test::tavro_core_path(), "-d",
                                       home.path().string(), "-f", profile.string(), "--controller-port", controller_port,
                                       "--secret", "tun-test-controller"});
    const bool up = eventually([&] {
      return read_file(log).find("carries traffic", lines_before) != std::string::npos ||
             read_file(log).find("TUN mode is off", lines_before) != std::string::npos;
    });
    EXPECT_TRUE(up) << read_file(log);
    EXPECT_NE(read_file(log).find("carries traffic", lines_before), std::string::npos) << read_file(log);
    return engine;
  }

  // As a user's quit does: the engine alone gets the signal, and must see
  // its helper clean up before it is gone.
  void stop_engine(std::unique_ptr<test::PeerProcess>& engine) {
    ASSERT_EQ(kill(engine->pid(), SIGTERM), 0);
    EXPECT_TRUE(eventually([&] { return !engine->running(); }));
    engine.reset();
  }

  std::string curl(const std::string& url) { return curl(std::vector<std::string>{url}); }
  std::string curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"netns", "exec", client.name(), test::find_program("curl"), "-sS", "--max-time", "20"});
    return test::run("ip", args).out;
  }

  // One datagram from inside the client and its answer.
  std::string udp_exchange(std::uint16_t port, const std::string& message) {
    std::string answer = "no answer";
    test::run_inside(client, [&] {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      inet_pton(AF_INET, origin, &to.sin_addr);
      // A lost datagram is UDP's nature: ask again, as a client would.
      for (int attempt = 0; attempt < 10 && answer == "no answer"; ++attempt) {
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 2000) <= 0) continue;
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
      }
      close(fd);
    });
    return answer;
  }

  void TearDown() override {
    std::error_code ignored;
    if (!netns_etc.empty()) std::filesystem::remove_all(netns_etc, ignored);
  }

  std::string dig(const std::string& name, const std::string& transport = "+notcp") {
    auto r = test::run("ip", {"netns", "exec", client.name(), test::find_program("dig"), "+short", "+time=5",
                              "+tries=2", transport, "@198.18.0.99", name});
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }

  NetworkNamespace world{false};
  NetworkNamespace client;
  std::unique_ptr<test::WorldServers> servers;
  std::unique_ptr<test::PeerProcess> ss_server;
  test::TempDir home;
  std::filesystem::path profile;
  std::string before;
  std::filesystem::path netns_etc;
};

TEST_F(TunInboundWorld, TcpByAddressGoesDirectOrThroughTheNodeByRule) {
  auto engine = start_engine();
  EXPECT_EQ(curl(std::string("http://") + origin + "/"), std::string("seen ") + client_address + " port 80");
  // The node reaches the origin from its own address.
  EXPECT_EQ(curl(std::string("http://") + origin + ":8080/"), std::string("seen ") + origin + " port 8080");
  // Logged once the connection has ended, which may be just after curl has gone.
  EXPECT_TRUE(eventually([&] {
    return read_file(home.path() / "logs" / "core.log").find("[TCP] 203.0.113.50:8080 match DstPort(8080) using node") !=
           std::string::npos;
  })) << read_file(home.path() / "logs" / "core.log");
  stop_engine(engine);
  EXPECT_EQ(client.snapshot(), before);
}

TEST_F(TunInboundWorld, UdpGoesDirectOrThroughTheNodeByRule) {
  auto engine = start_engine();
  EXPECT_EQ(udp_exchange(7, "hello"), std::string("seen ") + client_address + ": hello");
  EXPECT_EQ(udp_exchange(7007, "hello"), std::string("seen ") + origin + ": hello");
}

TEST_F(TunInboundWorld, EchoRequestsAreAnsweredByTheEngineNotForwarded) {
  auto engine = start_engine();
  // Nothing in the world has this address: only the engine can answer.
  const char* nowhere = "203.0.113.99";
  bool answered = false;
  test::run_inside(client, [&] {
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, nowhere, &to.sin_addr);
    for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
      icmphdr request{};
      request.type = ICMP_ECHO;
      request.un.echo.id = htons(0x7a7a);
      request.un.echo.sequence = htons(static_cast<std::uint16_t>(attempt));
      std::uint32_t sum = 0;
      const auto* words = reinterpret_cast<const std::uint16_t*>(&request);
      for (std::size_t i = 0; i < sizeof request / 2; ++i) sum += words[i];
      while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
      request.checksum = static_cast<std::uint16_t>(~sum);
      sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 2000) <= 0) break;
        unsigned char packet[256];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 28) continue;
        icmphdr reply;
        std::memcpy(&reply, packet + (packet[0] & 0x0f) * 4, sizeof reply);
        if (reply.type == ICMP_ECHOREPLY && reply.un.echo.id == htons(0x7a7a) &&
            from.sin_addr.s_addr == to.sin_addr.s_addr) {
          answered = true;
          break;
        }
      }
    }
    close(fd);
  });
  EXPECT_TRUE(answered);
}

TEST_F(TunInboundWorld, NamesGetFakeAddressesThatRouteByDomainAndReachTheNodeAsNames) {
  auto engine = start_engine();
  // Whatever address a query goes to, the engine answers it.
  const auto fake = dig("named.test");
  EXPECT_EQ(fake.rfind("198.18.", 0), 0u) << fake;
  EXPECT_EQ(dig("named.test"), fake) << "one name, one address";
  EXPECT_EQ(dig("named.test", "+tcp"), fake) << "over TCP too";
  EXPECT_EQ(dig("real.test"), origin) << "a filtered name gets its real address";
  // By domain rule through the node, which resolves the name itself: a fake
  // address would lead it nowhere.
  EXPECT_EQ(curl("http://named.test/"), std::string("seen ") + origin + " port 80");
  // DIRECT by name: the engine resolves it through the profile's server.
  EXPECT_EQ(curl("http://direct.test/"), std::string("seen ") + client_address + " port 80")
      << read_file(home.path() / "logs" / "core.log");
}

TEST_F(TunInboundWorld, OwnConnectionsFollowTheDefaultRouteToAnotherLink) {
  // A second way out, as a machine with Wi-Fi and a cable has.
  client.add_link("uplink1");
  client.ip({"link", "set", "uplink1p", "netns", world.name()});
  client.ip({"addr", "add", "198.51.100.130/25", "dev", "uplink1"});
  world.ip({"addr", "add", "198.51.100.129/25", "dev", "uplink1p"});
  world.ip({"link", "set", "uplink1p", "up"});
  auto engine = start_engine();
  ASSERT_EQ(curl(std::string("http://") + origin + "/"), std::string("seen ") + client_address + " port 80");

  client.ip({"route", "replace", "default", "via", "198.51.100.129", "dev", "uplink1"});
  ASSERT_TRUE(eventually([&] {
    return read_file(home.path() / "logs" / "core.log").find("own connections now through uplink1") !=
           std::string::npos;
  })) << read_file(home.path() / "logs" / "core.log");
  EXPECT_EQ(curl(std::string("http://") + origin + "/"), "seen 198.51.100.130 port 80");
  EXPECT_EQ(curl("http://direct.test/"), "seen 198.51.100.130 port 80") << "DNS queries follow too";
}

TEST_F(TunInboundWorld, FakeAddressesOutliveAProfileReload) {
  auto engine = start_engine("9090");
  const auto fake = dig("named.test");
  ASSERT_EQ(fake.rfind("198.18.", 0), 0u) << fake;
  const auto reloaded = home.write("reloaded.yaml", profile_text());
  EXPECT_EQ(curl({"-X", "PUT", "-H", "Authorization: Bearer tun-test-controller", "-H",
                  "Content-Type: application/json", "-d", "{\"path\": \"" + reloaded.string() + "\"}", "-o",
                  "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:9090/configs"}),
            "204");
  // A program that resolved the name before the reload still reaches it by name.
  EXPECT_EQ(curl({"-H", "Host: named.test", "http://" + fake + "/"}), std::string("seen ") + origin + " port 80");
}

TEST_F(TunInboundWorld, Ipv6ConnectionsAreRefusedAtOnce) {
  auto engine = start_engine();
  EXPECT_EQ(client.route_device("2001:db8:5::1"), "tavro0");
  // Refused (curl's 7), not left to time out (28) nor passed outside the rules.
  const auto r = test::run("ip", {"netns", "exec", client.name(), test::find_program("curl"), "-sS", "--max-time",
                                  "20", "http://[2001:db8:5::1]/"});
  EXPECT_EQ(r.status, 7);
}

TEST_F(TunInboundWorld, FlowsAreListedAsTunAndCounted) {
  auto engine = start_engine("9090");
  ASSERT_EQ(udp_exchange(7007, "hello"), std::string("seen ") + origin + ": hello");
  // The UDP flow stays open until it has been idle a while.
  const auto listed = nlohmann::json::parse(
      curl({"-H", "Authorization: Bearer tun-test-controller", "http://127.0.0.1:9090/connections"}), nullptr, false);
  ASSERT_TRUE(listed.is_object()) << listed;
  const nlohmann::json* flow = nullptr;
  for (const auto& c : listed["connections"])
    if (c["metadata"]["destinationPort"] == "7007") flow = &c;
  ASSERT_TRUE(flow) << listed;
  EXPECT_EQ((*flow)["metadata"]["type"], "tun");
  EXPECT_EQ((*flow)["metadata"]["network"], "udp");
  EXPECT_EQ((*flow)["metadata"]["destinationIP"], origin);
  EXPECT_EQ((*flow)["chains"][0], "node");
  EXPECT_EQ((*flow)["upload"], 5);
  EXPECT_EQ((*flow)["download"], std::string("seen 203.0.113.50: hello").size());
  EXPECT_GE(listed["uploadTotal"].get<int>(), 5);
}

// A byte of a stream that repeats at no short period, so a lost, doubled or
// moved piece shows.
std::uint8_t stream_byte(std::size_t i, std::uint8_t salt) {
  return static_cast<std::uint8_t>((i * 2654435761u + i / 65521) >> 13 ^ salt);
}

bool send_stream(int fd, std::size_t size, std::uint8_t salt) {
  std::vector<std::uint8_t> chunk(256 * 1024);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(chunk.size(), size - at);
    for (std::size_t i = 0; i < n; ++i) chunk[i] = stream_byte(at + i, salt);
    for (std::size_t sent = 0; sent < n;) {
      const ssize_t r = send(fd, chunk.data() + sent, n - sent, MSG_NOSIGNAL);
      if (r <= 0) return false;
      sent += static_cast<std::size_t>(r);
    }
    at += n;
  }
  return true;
}

// How many bytes of the stream arrived whole and in order before the first fault.
std::size_t receive_stream(int fd, std::size_t size, std::uint8_t salt) {
  std::vector<std::uint8_t> chunk(256 * 1024);
  std::size_t at = 0;
  while (at < size) {
    const ssize_t r = recv(fd, chunk.data(), std::min(chunk.size(), size - at), 0);
    if (r <= 0) return at;
    for (ssize_t i = 0; i < r; ++i)
      if (chunk[static_cast<std::size_t>(i)] != stream_byte(at + static_cast<std::size_t>(i), salt)) return at;
    at += static_cast<std::size_t>(r);
  }
  return at;
}

TEST_F(TunInboundWorld, LargeTransfersBothWaysCarryEveryByteInOffloadedSegments) {
  auto engine = start_engine();
  constexpr std::size_t size = 64 << 20;
  const timeval patience{60, 0};  // only stops a broken run
  int listener = -1;
  test::run_inside(world, [&] {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9000);
    inet_pton(AF_INET, origin, &at.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener, 1), 0);
  });
  ASSERT_GE(listener, 0);
  std::size_t origin_received = 0;
  std::thread origin_side([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    origin_received = receive_stream(fd, size, 0x5a);
    if (origin_received == size) send_stream(fd, size, 0xa5);
    close(fd);
  });
  std::size_t client_received = 0;
  test::run_inside(client, [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9000);
    inet_pton(AF_INET, origin, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && send_stream(fd, size, 0x5a))
      client_received = receive_stream(fd, size, 0xa5);
    close(fd);
  });
  shutdown(listener, SHUT_RDWR);
  origin_side.join();
  close(listener);
  EXPECT_EQ(origin_received, size) << "up";
  EXPECT_EQ(client_received, size) << "down";

  // The kernel handed the device segments far larger than its MTU of 1500,
  // and took them back as large: offloads were on both ways.
  const auto link = nlohmann::json::parse(client.ip({"-s", "-j", "link", "show", "dev", "tavro0"}), nullptr, false);
  ASSERT_TRUE(link.is_array() && !link.empty()) << link;
  for (const char* way : {"rx", "tx"}) {
    const auto& stats = link[0]["stats64"][way];
    ASSERT_GT(stats["packets"].get<double>(), 0) << way;
    EXPECT_GT(stats["bytes"].get<double>() / stats["packets"].get<double>(), 1500.0) << way << ": " << stats;
  }
}

TEST_F(TunInboundWorld, KilledEngineLeavesNothingBehind) {
  auto engine = start_engine();
  ASSERT_EQ(kill(engine->pid(), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return client.snapshot() == before; })) << client.snapshot();
}

TEST_F(TunInboundWorld, KilledHelperLeavesNothingAfterTheNextStart) {
  auto engine = start_engine();
  const auto helper = test::run("pgrep", {"-f", "-P", std::to_string(engine->pid()), "tavro-tun-helper"});
  ASSERT_FALSE(helper.out.empty());
  ASSERT_EQ(kill(std::stoi(helper.out), SIGKILL), 0);
  // The engine drops the device of a helper that is gone, and says so.
  EXPECT_TRUE(eventually([&] { return client.ip({"-o", "link"}).find("tavro0") == std::string::npos; }));
  EXPECT_TRUE(eventually([&] {
    return read_file(home.path() / "logs" / "core.log").find("the TUN helper has stopped") != std::string::npos;
  })) << read_file(home.path() / "logs" / "core.log");
  stop_engine(engine);
  engine = start_engine();
  EXPECT_EQ(curl(std::string("http://") + origin + "/"), std::string("seen ") + client_address + " port 80");
  stop_engine(engine);
  EXPECT_EQ(client.snapshot(), before);
}

}  // namespace
}  // namespace clash

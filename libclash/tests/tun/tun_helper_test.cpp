/*
 * Starts the real TUN helper as a child process inside a throwaway network namespace and checks
 * what it hands over, what it changes and what it leaves behind. Most tests take a snapshot of
 * links, addresses, routes and rules, start the helper with a TunRequest, probe routing or
 * packets, then close the device and expect the same snapshot again. Others feed the start or the
 * exchange a bad request, a failing command or a scripted peer, and compare the error text. The
 * snapshot has to be taken after the namespace is fully set up and before the helper starts, or
 * the comparison means nothing.
 */
#include "tun/ip_packet.hpp"
#include "tun/network_namespace.hpp"
#include "tun/tun_helper_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace clash {
namespace {

using test::NetworkNamespace;

// The namespace prefix comes first, so the links, routes and rules the helper touches are those of
// the test and not of the machine.
std::vector<std::string> helper_command(const NetworkNamespace& ns) {
  auto command = ns.exec_prefix();
  command.push_back(test::tun_helper_path());
  return command;
}

TunRequest routed_request() {
  TunRequest request;
  request.name = "tavro0";
  request.mtu = 1500;
  request.auto_route = true;
  request.address6 = TunPrefix::parse("fdfe:dcba:9876::1/126");
  // Node servers stay reachable outside the device.
  request.excludes = {*TunPrefix::parse("198.51.100.7/32"), *TunPrefix::parse("2001:db8:2::7/128")};
  return request;
}

// For tests that expect success. An error is recorded as a failure but does not end the test, and
// the result is then null, so callers must assert on the device before using it. Tests that expect
// a refusal call start_tun_helper directly, since this would count it as a failure.
std::unique_ptr<TunDevice> start(const NetworkNamespace& ns, const TunRequest& request) {
  auto started = start_tun_helper(helper_command(ns), request);
  if (auto* error = std::get_if<std::string>(&started)) ADD_FAILURE() << *error;
  return started.index() == 0 ? std::move(std::get<0>(started)) : nullptr;
}

// Runs fn on a thread that has entered the namespace; the test's own
// threads stay where they are.
void inside(const NetworkNamespace& ns, const std::function<void()>& fn) {
  // setns with CLONE_NEWNET moves only the calling thread, and that thread ends here, so there is
  // nothing to switch back. Joining at once lets fn capture the caller's locals by reference. An
  // ASSERT in the lambda returns from the lambda alone: fn is then skipped, but the calling test
  // goes on.
  std::thread([&] {
    const int fd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
    close(fd);
    fn();
  }).join();
}

void send_udp(const std::string& address, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  EXPECT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1) << std::strerror(errno);
  close(fd);
}

// The destination of the next IPv4 UDP packet read from the device.
std::string next_udp_destination(int tun_fd) {
  char packet[2048];
  for (;;) {
    pollfd wait{tun_fd, POLLIN, 0};
    // The ten seconds bound each wait, not the whole loop. A timeout and a poll error both end in
    // "nothing", which matches no address a test expects.
    if (poll(&wait, 1, 10000) <= 0) return "nothing";
    const ssize_t n = read(tun_fd, packet, sizeof packet);
    // The cast keeps the comparison signed. Against a plain sizeof, a failed read's -1 would turn
    // into a huge unsigned number and pass as a full packet.
    if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
    iphdr header;
    std::memcpy(&header, packet, sizeof header);
    if (header.version != 4 || header.protocol != IPPROTO_UDP) continue;  // router solicitations and the like
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &header.daddr, text, sizeof text);
    return text;
  }
}

TEST(TunHelper, HandsOverTheRoutedDeviceAndRemovesEverythingOnClose) {
  NetworkNamespace ns;
  const auto before = ns.snapshot();
  auto device = start(ns, routed_request());
  ASSERT_TRUE(device);

  // Asking the descriptor itself shows that it is attached to tavro0. Finding a link of that name
  // in the namespace would not prove that this descriptor belongs to it.
  ifreq ifr{};
  ASSERT_EQ(ioctl(device->fd(), TUNGETIFF, &ifr), 0);
  EXPECT_STREQ(ifr.ifr_name, "tavro0");
  const auto link = ns.ip({"-o", "link", "show", "tavro0"});
  EXPECT_NE(link.find("mtu 1500"), std::string::npos) << link;
  EXPECT_NE(ns.ip({"-o", "addr", "show", "tavro0"}).find("inet 198.18.0.1/30"), std::string::npos);

  struct Destination {
    const char* address;
    const char* device;
  };
  for (const auto& [address, expected] : {Destination{"203.0.113.50", "tavro0"},   // the world
                                          Destination{"198.51.100.7", "uplink0"},  // a node server
                                          Destination{"192.0.2.77", "uplink0"},    // the local network
                                          Destination{"2001:db8:5::1", "tavro0"},
                                          Destination{"2001:db8:2::7", "uplink0"},
                                          Destination{"2001:db8:1::9", "uplink0"}})
    EXPECT_EQ(ns.route_device(address), expected) << address;

  // UDP needs no answer, so the datagram is simply queued on the device until it is read below.
  // Seeing its destination there proves that traffic really arrives, beyond what the route lookups
  // say.
  inside(ns, [] { send_udp("203.0.113.50", 4000); });
  EXPECT_EQ(next_udp_destination(device->fd()), "203.0.113.50");

  // The snapshot follows with no wait, so close() may return only once the helper's routes and
  // rules are gone.
  device->close();
  EXPECT_EQ(ns.snapshot(), before);
}

TEST(TunHelper, WithOffloadEveryPacketIsLedByAVirtioHeaderAndSegmentsMayBeLarge) {
  NetworkNamespace ns;
  auto request = routed_request();
  request.offload = true;
  auto device = start(ns, request);
  ASSERT_TRUE(device);
  ifreq ifr{};
  ASSERT_EQ(ioctl(device->fd(), TUNGETIFF, &ifr), 0);
  EXPECT_TRUE(ifr.ifr_flags & IFF_VNET_HDR);

  std::uint32_t tso = 0;
  inside(ns, [&] {
    // The ioctl finds tavro0 by name in the namespace of the socket, so the socket has to be made
    // on this thread.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ethtool_value value{ETHTOOL_GTSO, 0};
    ifreq query{};
    std::strcpy(query.ifr_name, "tavro0");
    query.ifr_data = reinterpret_cast<char*>(&value);
    EXPECT_EQ(ioctl(fd, SIOCETHTOOL, &query), 0) << std::strerror(errno);
    // If the query failed, data would still be 0 and the check for 1 after the thread would fail
    // too.
    tso = value.data;
    close(fd);
    send_udp("203.0.113.50", 4000);
  });
  EXPECT_EQ(tso, 1u) << "TCP segmentation offload";

  // The datagram comes after its header, its checksum left to whoever takes it.
  unsigned char frame[2048];
  for (;;) {
    pollfd wait{device->fd(), POLLIN, 0};
    ASSERT_GT(poll(&wait, 1, 10000), 0);
    const ssize_t n = read(device->fd(), frame, sizeof frame);
    ASSERT_GT(n, static_cast<ssize_t>(sizeof(ip::VnetHeader) + sizeof(iphdr)));
    const auto packet = ip::parse(std::span<const std::uint8_t>(frame + sizeof(ip::VnetHeader),
                                                                static_cast<std::size_t>(n) - sizeof(ip::VnetHeader)));
    if (!packet || packet->protocol != ip::Protocol::udp) continue;  // router solicitations and the like
    ip::VnetHeader header;
    std::memcpy(&header, frame, sizeof header);
    EXPECT_EQ(packet->destination.port, 4000);
    EXPECT_TRUE(header.flags & ip::VnetHeader::needs_checksum);
    // Counted from the start of the IP packet, not of the frame, so the virtio header is left out:
    // 20 for an IPv4 header without options.
    EXPECT_EQ(header.csum_start, packet->header_size);
    // Source port, destination port and length take two bytes each, which puts the checksum at
    // byte 6 of the UDP header.
    EXPECT_EQ(header.csum_offset, 6) << "the UDP checksum field";
    break;
  }
}

TEST(TunHelper, StrictRouteTakesTheLocalNetworksTooButNotTheExcludes) {
  NetworkNamespace ns;
  const auto before = ns.snapshot();
  auto request = routed_request();
  request.strict_route = true;
  auto device = start(ns, request);
  ASSERT_TRUE(device);
  // A rule with suppress_prefixlength lets a table answer only with routes longer than the given
  // prefix. On the main table that keeps local networks off the device, which strict routing must
  // not do.
  EXPECT_EQ(ns.ip({"rule"}).find("suppress_prefixlength"), std::string::npos) << ns.ip({"rule"});
  struct Destination {
    const char* address;
    const char* device;
  };
  for (const auto& [address, expected] : {Destination{"203.0.113.50", "tavro0"},
                                          Destination{"192.0.2.77", "tavro0"},  // the local network
                                          Destination{"198.51.100.7", "uplink0"},
                                          Destination{"2001:db8:1::9", "tavro0"},
                                          Destination{"2001:db8:2::7", "uplink0"}})
    EXPECT_EQ(ns.route_device(address), expected) << address;
  // The engine's own sockets, kept on the uplink, still reach the local network.
  EXPECT_NE(ns.ip({"route", "get", "192.0.2.77", "oif", "uplink0"}).find("dev uplink0"), std::string::npos);
  device->close();
  EXPECT_EQ(ns.snapshot(), before);
}

TEST(TunHelper, WithoutAutoRouteAddsNoRouteOrRule) {
  NetworkNamespace ns;
  // Without -6, "ip rule" lists the IPv4 rules only, so both families are asked for and joined.
  const auto rules = ns.ip({"rule"}) + ns.ip({"-6", "rule"});
  TunRequest request;
  auto device = start(ns, request);
  ASSERT_TRUE(device);
  EXPECT_EQ(ns.ip({"rule"}) + ns.ip({"-6", "rule"}), rules);
  EXPECT_EQ(ns.route_device("203.0.113.50"), "uplink0");
}

TEST(TunHelper, InheritsNoDescriptorOfTheEngine) {
  NetworkNamespace ns;
  // Made without close-on-exec, as any library in the engine's process might.
  int engine_pipe[2];
  ASSERT_EQ(pipe(engine_pipe), 0);
  const auto target = [](const std::string& link) { return std::filesystem::read_symlink(link).string(); };
  // The link text of a pipe descriptor names the pipe, not the end, so this one name catches
  // either end in the helper.
  const auto pipe_name = target("/proc/self/fd/" + std::to_string(engine_pipe[0]));
  auto device = start(ns, TunRequest{});
  ASSERT_TRUE(device);
  std::size_t seen = 0;
  // The device must stay open during the walk, as the helper's /proc entry goes away with the
  // process.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(device->helper_pid()) + "/fd")) {
    ++seen;
    EXPECT_NE(target(fd.path().string()), pipe_name) << fd.path();
  }
  // Guards against a loop that passes because it saw nothing: standard input, output and error
  // make three, and a working helper holds more.
  EXPECT_GT(seen, 3u);
  close(engine_pipe[0]);
  close(engine_pipe[1]);
}

TEST(TunHelper, ASecondHelperIsRefusedAndLeavesTheFirstOneAlone) {
  NetworkNamespace ns;
  auto first = start(ns, routed_request());
  ASSERT_TRUE(first);
  // Taken after the first helper has started, so its rules are part of what the second must leave
  // alone.
  const auto rules = ns.ip({"rule"}) + ns.ip({"-6", "rule"});
  auto request = routed_request();
  request.name = "tavro1";
  request.address4 = *TunPrefix::parse("198.19.0.1/30");
  auto second = start_tun_helper(helper_command(ns), request);
  ASSERT_TRUE(std::holds_alternative<std::string>(second));
  EXPECT_EQ(std::get<std::string>(second), "TUN helper: TUN mode is already on: another helper runs");
  EXPECT_EQ(ns.ip({"rule"}) + ns.ip({"-6", "rule"}), rules) << "the first helper's rules are not leftovers";
  EXPECT_EQ(ns.route_device("203.0.113.50"), "tavro0");
}

// One request the helper must turn down. prepare may change the request, the namespace or both,
// and reason needs to be only a part of the error. name becomes part of the test's name, so it may
// hold only letters, digits and underscores.
struct Refusal {
  const char* name;
  std::function<void(const NetworkNamespace&, TunRequest&)> prepare;
  const char* reason;
};

class TunHelperRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(TunHelperRefuses, WithAClearErrorAndChangesNothing) {
  NetworkNamespace ns;
  auto request = routed_request();
  GetParam().prepare(ns, request);
  // Taken after prepare, so a link that the case itself added, such as busy0, does not count as a
  // change made by the helper.
  const auto before = ns.snapshot();
  auto started = start_tun_helper(helper_command(ns), request);
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_NE(std::get<std::string>(started).find(GetParam().reason), std::string::npos)
      << std::get<std::string>(started);
  EXPECT_EQ(ns.snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunHelperRefuses,
    ::testing::Values(
        Refusal{"DeviceNameInUse",
                [](const NetworkNamespace& ns, TunRequest& r) {
                  ns.add_link("busy0");
                  r.name = "busy0";
                },
                "device name busy0 is already in use"},
        Refusal{"AddressInUse", [](const NetworkNamespace&, TunRequest& r) { r.address4 = *TunPrefix::parse("192.0.2.9/30"); },
                "overlaps 192.0.2.2/24 already in use"},
        // The helper checks on its own what the engine sends.
        Refusal{"MtuOutOfRange", [](const NetworkNamespace&, TunRequest& r) { r.mtu = 100; }, "refused: invalid mtu"},
        Refusal{"NameThatIsAPath", [](const NetworkNamespace&, TunRequest& r) { r.name = "../x"; },
                "refused: invalid name"}),
    [](const auto& info) { return std::string(info.param.name); });

// A command that ends before any helper speaks, with the whole error expected for it. No namespace
// is needed, as nothing here gets as far as touching the network.
struct StartFailure {
  const char* name;
  std::vector<std::string> command;
  const char* reason;
};

class TunHelperStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(TunHelperStart, FailureIsNamed) {
  auto started = start_tun_helper(GetParam().command, TunRequest{});
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_EQ(std::get<std::string>(started), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunHelperStart,
    ::testing::Values(
        StartFailure{"NotInstalled", {"/nonexistent/tavro-tun-helper"},
                     "the TUN helper could not be started (is it installed?)"},
        // pkexec's status when the password prompt is dismissed.
        StartFailure{"NotAuthorised", {"/bin/sh", "-c", "exit 126"}, "the TUN helper was not authorised"}),
    [](const auto& info) { return std::string(info.param.name); });

// The helper's side of the control socket, played on a socketpair so the
// order of its writes and its close against the engine's send is fixed.
struct HelperPeer {
  const char* name;
  const char* writes;  // before the engine sends; empty: nothing
  bool closes;         // before the engine sends
  const char* answer;
};

class TunHelperExchange : public ::testing::TestWithParam<HelperPeer> {};

// The peer's line loses its "error " and its newline and gains a prefix: "error refused: invalid
// mtu\n" is reported as "TUN helper: refused: invalid mtu". When the peer has already closed, the
// engine's send fails, yet a line written before that can still be read and must win over the send
// error.
TEST_P(TunHelperExchange, ReportsTheHelpersOwnWords) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string writes = GetParam().writes;
  // The bytes wait in the socket's buffer and outlive the close below. For an empty string this
  // writes nothing and returns 0, which still matches.
  ASSERT_EQ(write(pair[1], writes.data(), writes.size()), static_cast<ssize_t>(writes.size()));
  if (GetParam().closes) close(pair[1]);
  // Nothing more is coming: a peer left open answers within the deadline or not at all.
  auto answered = exchange_with_tun_helper(pair[0], -1, routed_request(),
                                           std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  if (!GetParam().closes) close(pair[1]);
  ASSERT_TRUE(std::holds_alternative<std::string>(answered));
  EXPECT_EQ(std::get<std::string>(answered), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TunHelperExchange,
    ::testing::Values(
        HelperPeer{"RefusesAndClosesBeforeReading", "error TUN mode is already on: another helper runs\n", true,
                   "TUN helper: TUN mode is already on: another helper runs"},
        HelperPeer{"RefusesAndWaits", "error refused: invalid mtu\n", false, "TUN helper: refused: invalid mtu"},
        HelperPeer{"ClosesWithoutAWord", "", true, "cannot send the request to the TUN helper"},
        HelperPeer{"SaysNothing", "", false, "the TUN helper gave no answer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TunHelperKill, KilledHelperLeavesNothingAfterTheNextStart) {
  NetworkNamespace ns;
  const auto before = ns.snapshot();
  auto first = start(ns, routed_request());
  ASSERT_TRUE(first);
  // SIGKILL gives the helper no chance to clean up, so whatever it set up besides the device may
  // remain. That is why the full snapshot is compared only after a second helper has come and
  // gone.
  ASSERT_EQ(kill(first->helper_pid(), SIGKILL), 0);
  first->close();  // the engine drops the device when its helper dies
  // The kernel removes a TUN device that is not persistent once its last descriptor is closed,
  // here the engine's, as the helper's went with its process.
  EXPECT_EQ(ns.ip({"-o", "link"}).find("tavro0"), std::string::npos);

  auto second = start(ns, routed_request());
  ASSERT_TRUE(second);
  second->close();
  EXPECT_EQ(ns.snapshot(), before);
}

TEST(TunHelperKill, KilledEngineLeavesNothing) {
  NetworkNamespace ns;
  const auto before = ns.snapshot();
  // The helper outlives the killed engine; we become its parent to reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pids[2];
  ASSERT_EQ(pipe(pids), 0);
  const auto command = helper_command(ns);
  const pid_t engine = fork();
  if (engine == 0) {
    auto started = start_tun_helper(command, routed_request());
    // A failed start sends -1, so the parent's read returns and its check fails, where sending
    // nothing would leave it blocked.
    const pid_t helper = started.index() == 0 ? std::get<0>(started)->helper_pid() : -1;
    (void)!write(pids[1], &helper, sizeof helper);
    // Keeps the device open until the parent kills this process. _exit skips destructors, so the
    // child could never delete the namespace that the parent still uses.
    pause();
    _exit(0);
  }
  pid_t helper = -1;
  ASSERT_EQ(read(pids[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ASSERT_GT(helper, 0);
  // Shows that the routes were in place before the kill; otherwise the final snapshot could match
  // because nothing was ever set up.
  EXPECT_EQ(ns.route_device("203.0.113.50"), "tavro0");
  kill(engine, SIGKILL);
  // Once the engine has been reaped, its orphaned helper has passed to this process, and waitpid
  // can accept its pid.
  waitpid(engine, nullptr, 0);
  int status = 0;
  // Also waits for the helper to finish its clean-up, so the snapshot below is not taken too
  // early. The status check then tells a normal exit from death by a signal.
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ns.snapshot(), before);
  // The setting belongs to the whole process and would otherwise carry over into later tests.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  close(pids[0]);
  close(pids[1]);
}

}  // namespace
}  // namespace clash

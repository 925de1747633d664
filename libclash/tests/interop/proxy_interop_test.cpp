// curl through our ports to a local origin, directly and through real
// upstream peers, with each routing mode decided by which upstream saw it.

#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "support/recording_upstream.hpp"
#include "support/socks5_udp_client.hpp"
#include "support/udp_echo.hpp"
#include "support/wait_and_read.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <fstream>
#include <sstream>
#include <thread>

namespace clash {
namespace {

using clash::test::read_file;

using test::OriginServer;
using test::PeerProcess;
using test::TempDir;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

test::RunResult curl(std::vector<std::string> args) {
  std::vector<std::string> all{"-s", "--max-time", "10", "--noproxy", ""};
  all.insert(all.end(), args.begin(), args.end());
  return test::run("curl", all);
}

Profile ports_profile() {
  Profile p;
  p.port = test::free_port();
  p.socks_port = test::free_port();
  p.mixed_port = test::free_port();
  p.log_level = LogLevel::debug;
  return p;
}

std::unique_ptr<Engine> start(const Profile& profile, const std::filesystem::path& home = {}) {
  std::string error;
  EngineOptions options;
  options.home_dir = home;
  auto engine = Engine::start(options, profile, error);
  EXPECT_TRUE(engine) << error;
  return engine;
}

struct PortCase {
  const char* name;
  std::string (*proxy)(const Profile&);
  std::vector<std::string> extra;
};

TEST(ProxyInterop, CurlReachesTheOriginThroughEveryPort) {
  OriginServer origin("o");
  const auto profile = ports_profile();
  auto engine = start(profile);
  const PortCase cases[] = {
      {"mixed as HTTP", [](const Profile& f) { return "http://127.0.0.1:" + std::to_string(f.mixed_port); }, {}},
      {"mixed as SOCKS5", [](const Profile& f) { return "socks5h://127.0.0.1:" + std::to_string(f.mixed_port); }, {}},
      {"mixed as CONNECT", [](const Profile& f) { return "http://127.0.0.1:" + std::to_string(f.mixed_port); }, {"-p"}},
      {"HTTP port", [](const Profile& f) { return "http://127.0.0.1:" + std::to_string(f.port); }, {}},
      {"HTTP port CONNECT", [](const Profile& f) { return "http://127.0.0.1:" + std::to_string(f.port); }, {"-p"}},
      {"SOCKS5 port, remote names", [](const Profile& f) { return "socks5h://127.0.0.1:" + std::to_string(f.socks_port); }, {}},
      {"SOCKS5 port, local names", [](const Profile& f) { return "socks5://127.0.0.1:" + std::to_string(f.socks_port); }, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.extra;
    args.insert(args.end(), {"-x", c.proxy(profile), origin.url("/hello?x=1")});
    const auto r = curl(args);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "origin o /hello?x=1") << c.name;
  }
}

TEST(ProxyInterop, HttpPortKeepsAliveAcrossOriginsAndForwardsBodies) {
  OriginServer a("a"), b("b");
  const auto profile = ports_profile();
  auto engine = start(profile);
  const auto proxy = "http://127.0.0.1:" + std::to_string(profile.port);
  auto r = curl({"-x", proxy, a.url("/1"), a.url("/2"), b.url("/3")});
  EXPECT_EQ(r.out, "origin a /1origin a /2origin b /3");
  r = curl({"-x", proxy, "-H", "Connection: close", a.url("/closing"), b.url("/after")});
  EXPECT_EQ(r.out, "origin a /closingorigin b /after");
  r = curl({"-x", proxy, "--data", "hello=world", a.url("/post")});
  EXPECT_EQ(r.out, "origin a /post body=hello=world");
  r = curl({"-x", proxy, "-H", "Transfer-Encoding: chunked", "--data", "chunky", a.url("/chunked")});
  EXPECT_EQ(r.out, "origin a /chunked body=chunky");
  r = curl({"-x", proxy, "-o", "/dev/null", "-w", "%{size_download}", a.url("/bytes/3000000")});
  EXPECT_EQ(r.out, "3000000");
}

// An answer that ends with the origin's close must end the client's
// connection too, or the client waits out the session's time-out for the end
// of the body. A second, pipelined request shows the connection was not kept:
// answering it would mean the client was left waiting for a close.
TEST(ProxyInterop, AnswerEndedByTheOriginsCloseClosesTheClient) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  OriginServer origin("o");
  const auto profile = ports_profile();
  auto engine = start(profile);
  struct Case {
    const char* name;
    std::uint16_t port;
    const char* path;
  } cases[] = {
      {"HTTP/1.0 on the HTTP port", profile.port, "/until-close/1.0"},
      {"Connection: close on the HTTP port", profile.port, "/until-close/1.1"},
      {"HTTP/1.0 on the mixed port", profile.mixed_port, "/until-close/1.0"},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), c.port});
    const auto authority = "127.0.0.1:" + std::to_string(origin.port());
    const auto request = [&](const std::string& path) {
      return "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    };
    asio::write(client, asio::buffer(request(c.path) + request(c.path)));
    std::string answer;
    boost::system::error_code ec;
    char buf[4096];
    while (!ec) answer.append(buf, client.read_some(asio::buffer(buf), ec));
    EXPECT_EQ(ec, asio::error::eof) << c.name;
    EXPECT_EQ(count(answer, "HTTP/1."), 1u) << c.name << ": " << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\norigin o " + std::string(c.path))) << c.name << ": " << answer;
  }
}

TEST(ProxyInterop, AuthenticationIsRequiredOnEveryPortWhenSet) {
  OriginServer origin("o");
  auto profile = ports_profile();
  profile.authentication = {"alice:s3cret"};
  auto engine = start(profile);
  const auto http = std::to_string(profile.port);
  const auto socks = std::to_string(profile.socks_port);
  const auto mixed = std::to_string(profile.mixed_port);
  struct Case {
    std::string proxy;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:" + http, false},
      {"http://alice:wrong@127.0.0.1:" + http, false},
      {"http://alice:s3cret@127.0.0.1:" + http, true},
      {"socks5h://127.0.0.1:" + socks, false},
      {"socks5h://alice:wrong@127.0.0.1:" + socks, false},
      {"socks5h://alice:s3cret@127.0.0.1:" + socks, true},
      {"socks5h://alice:s3cret@127.0.0.1:" + mixed, true},
      {"http://127.0.0.1:" + mixed, false},
  };
  for (const auto& c : cases) {
    const auto r = curl({"-f", "-x", c.proxy, origin.url("/secret")});
    EXPECT_EQ(r.status == 0 && r.out == "origin o /secret", c.ok) << c.proxy << " exit " << r.status;
  }
  const auto r = curl({"-x", "http://127.0.0.1:" + http, "-o", "/dev/null", "-w", "%{http_code}", origin.url("/")});
  EXPECT_EQ(r.out, "407");
}

// Answers only after the client's end of stream: proves the relay passes a
// half-close on and keeps the other direction open.
TEST(ProxyInterop, HalfCloseReachesTheOriginAndTheAnswerStillComesBack) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  std::thread origin([&] {
    auto peer = acceptor.accept();
    std::string got;
    boost::system::error_code ec;
    char buf[1024];
    for (;;) {
      const auto n = peer.read_some(asio::buffer(buf), ec);
      got.append(buf, n);
      if (ec) break;
    }
    std::reverse(got.begin(), got.end());
    asio::write(peer, asio::buffer(got), ec);
  });
  const auto profile = ports_profile();
  auto engine = start(profile);
  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), profile.socks_port});
  const auto port = acceptor.local_endpoint().port();
  // Greeting, CONNECT and the first bytes in one write, as optimistic clients do.
  std::vector<std::uint8_t> hello{5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8),
                                  static_cast<std::uint8_t>(port & 0xff), 'h', 'e', 'l', 'l', 'o'};
  asio::write(client, asio::buffer(hello));
  client.shutdown(tcp::socket::shutdown_send);
  std::string answer;
  boost::system::error_code ec;
  char buf[256];
  for (;;) {
    const auto n = client.read_some(asio::buffer(buf), ec);
    answer.append(buf, n);
    if (ec) break;
  }
  origin.join();
  ASSERT_GE(answer.size(), 12u);
  EXPECT_EQ(answer.substr(0, 2), std::string("\x05\x00", 2));  // method reply
  EXPECT_EQ(answer.substr(answer.size() - 5), "olleh");
}

// A tunnel starts with plain copies and turns to splice once a direction has
// carried enough. Both directions cross that point here, in pieces of many
// sizes, and the origin keeps sending after the client's half-close: every
// byte must still arrive once and in order.
TEST(ProxyInterop, TunnelsTurningFromCopiesToSpliceCarryEveryByteInOrder) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  const auto pattern = [](std::size_t n, unsigned seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    return bytes;
  };
  const std::string first = pattern(100, 1);
  const std::string upload = pattern(3 * 1024 * 1024 + 17, 2);
  const std::string trailer = pattern(300 * 1024 + 5, 3);
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  // Echoes every byte until the client's end of stream, then sends a trailer.
  std::thread origin([&] {
    auto peer = acceptor.accept();
    boost::system::error_code ec;
    char buf[5000];
    for (;;) {
      const auto n = peer.read_some(asio::buffer(buf), ec);
      if (n > 0) asio::write(peer, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    asio::write(peer, asio::buffer(trailer), ec);
  });
  const auto profile = ports_profile();
  auto engine = start(profile);
  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), profile.socks_port});
  const auto port = acceptor.local_endpoint().port();
  const std::uint8_t greeting[] = {5, 1, 0};
  asio::write(client, asio::buffer(greeting));
  std::array<std::uint8_t, 2> method{};
  asio::read(client, asio::buffer(method));
  const std::uint8_t request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<std::uint8_t>(port >> 8),
                                  static_cast<std::uint8_t>(port & 0xff)};
  asio::write(client, asio::buffer(request));
  std::array<std::uint8_t, 10> reply{};
  asio::read(client, asio::buffer(reply));
  ASSERT_EQ(reply[1], 0);

  // A small exchange first, the way a request and its answer go.
  asio::write(client, asio::buffer(first));
  std::string echoed(first.size(), '\0');
  asio::read(client, asio::buffer(echoed));
  EXPECT_EQ(echoed, first);

  std::thread writer([&] {
    boost::system::error_code ec;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < upload.size(); piece = piece * 3 % 70001 + 1) {
      const auto n = std::min(piece, upload.size() - at);
      asio::write(client, asio::buffer(upload.data() + at, n), ec);
      if (ec) return;
      at += n;
    }
    client.shutdown(tcp::socket::shutdown_send, ec);
  });
  std::string answer;
  boost::system::error_code ec;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const auto n = client.read_some(asio::buffer(buf), ec);
    answer.append(buf.data(), n);
    if (ec) break;
  }
  writer.join();
  origin.join();
  EXPECT_EQ(ec, asio::error::eof);
  ASSERT_EQ(answer.size(), upload.size() + trailer.size());
  EXPECT_TRUE(answer.compare(0, upload.size(), upload) == 0) << "the upload's echo differs";
  EXPECT_TRUE(answer.compare(upload.size(), trailer.size(), trailer) == 0) << "the trailer differs";
}

// The reply a SOCKS5 client gets says why its CONNECT failed: a node's own
// reply code passed on, our own dial's fault by its kind, never a guess.
TEST(ProxyInterop, Socks5RepliesSayWhyTheConnectFailed) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  using test::RecordingUpstream;
  struct Case {
    const char* name;
    std::string host;  // the destination; a name picks its node by a DOMAIN rule
    int node_reply;    // what that node answers; -1: no node (a closed port for "down.test")
    std::uint8_t reply;
  };
  const Case cases[] = {
      {"REJECT rule", "blocked.test", -1, 0x02},
      {"DIRECT to a closed port", "127.0.0.1", -1, 0x05},
      {"node's server is down", "down.test", -1, 0x01},
      {"node answers general failure", "n1.test", 0x01, 0x01},
      {"node answers not allowed", "n2.test", 0x02, 0x02},
      {"node answers network unreachable", "n3.test", 0x03, 0x03},
      {"node answers host unreachable", "n4.test", 0x04, 0x04},
      {"node answers connection refused", "n5.test", 0x05, 0x05},
      {"node answers TTL expired", "n6.test", 0x06, 0x06},
      {"node answers address type not supported", "n8.test", 0x08, 0x08},
  };
  const auto closed_port = test::free_port();
  std::vector<std::unique_ptr<RecordingUpstream>> nodes;
  auto profile = ports_profile();
  ProxyConfig down;
  down.name = "down";
  down.type = ProxyType::socks5;
  down.server = "127.0.0.1";
  down.port = closed_port;
  profile.proxies.push_back(down);
  int order = 0;
  profile.rules.push_back(RuleConfig{RuleType::domain, "blocked.test", "REJECT", false, ++order});
  profile.rules.push_back(RuleConfig{RuleType::domain, "down.test", "down", false, ++order});
  for (const auto& c : cases) {
    if (c.node_reply < 0) continue;
    nodes.push_back(std::make_unique<RecordingUpstream>(RecordingUpstream::Protocol::socks5, c.node_reply));
    ProxyConfig n;
    n.name = c.host;
    n.type = ProxyType::socks5;
    n.server = "127.0.0.1";
    n.port = nodes.back()->port();
    profile.proxies.push_back(n);
    profile.rules.push_back(RuleConfig{RuleType::domain, c.host, c.host, false, ++order});
  }
  profile.rules.push_back(RuleConfig{RuleType::match, "", "DIRECT", false, ++order});
  auto engine = start(profile);
  for (const auto& c : cases) {
    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), profile.socks_port});
    std::vector<std::uint8_t> request{5, 1, 0, 5, 1, 0};
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address_v4(c.host, ec);
    if (!ec) {
      request.push_back(1);
      const auto bytes = ip.to_bytes();
      request.insert(request.end(), bytes.begin(), bytes.end());
    } else {
      request.push_back(3);
      request.push_back(static_cast<std::uint8_t>(c.host.size()));
      request.insert(request.end(), c.host.begin(), c.host.end());
    }
    request.push_back(static_cast<std::uint8_t>(closed_port >> 8));
    request.push_back(static_cast<std::uint8_t>(closed_port & 0xff));
    asio::write(client, asio::buffer(request));
    std::array<std::uint8_t, 12> answer{};  // method choice, then the 10-byte reply
    asio::read(client, asio::buffer(answer), ec);
    ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    EXPECT_EQ(int{answer[3]}, int{c.reply}) << c.name;
  }
}

// An HTTP client learns from the status why its request could not go out:
// refused by a rule, timed out upstream, or any other failure, for CONNECT
// and absolute-form requests alike.
TEST(ProxyInterop, HttpStatusSaysWhyTheConnectFailed) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  using test::RecordingUpstream;
  struct Case {
    const char* name;
    std::string host;
    int node_reply;  // what the node named after host answers; -1: no node
    const char* status;
  };
  const Case cases[] = {
      {"REJECT rule", "blocked.test", -1, "HTTP/1.1 403 Forbidden"},
      {"DIRECT to a closed port", "127.0.0.1", -1, "HTTP/1.1 502 Bad Gateway"},
      {"node answers TTL expired", "n6.test", 0x06, "HTTP/1.1 504 Gateway Timeout"},
      {"node answers connection refused", "n5.test", 0x05, "HTTP/1.1 502 Bad Gateway"},
      {"node answers not allowed", "n2.test", 0x02, "HTTP/1.1 502 Bad Gateway"},
  };
  const auto closed_port = test::free_port();
  std::vector<std::unique_ptr<RecordingUpstream>> nodes;
  auto profile = ports_profile();
  int order = 0;
  profile.rules.push_back(RuleConfig{RuleType::domain, "blocked.test", "REJECT", false, ++order});
  for (const auto& c : cases) {
    if (c.node_reply < 0) continue;
    nodes.push_back(std::make_unique<RecordingUpstream>(RecordingUpstream::Protocol::socks5, c.node_reply));
    ProxyConfig n;
    n.name = c.host;
    n.type = ProxyType::socks5;
    n.server = "127.0.0.1";
    n.port = nodes.back()->port();
    profile.proxies.push_back(n);
    profile.rules.push_back(RuleConfig{RuleType::domain, c.host, c.host, false, ++order});
  }
  profile.rules.push_back(RuleConfig{RuleType::match, "", "DIRECT", false, ++order});
  auto engine = start(profile);
  const auto authority = [&](const Case& c) { return c.host + ":" + std::to_string(closed_port); };
  const std::pair<const char*, std::function<std::string(const Case&)>> forms[] = {
      {"CONNECT", [&](const Case& c) { return "CONNECT " + authority(c) + " HTTP/1.1\r\nHost: " + authority(c) + "\r\n\r\n"; }},
      {"GET", [&](const Case& c) { return "GET http://" + authority(c) + "/ HTTP/1.1\r\nHost: " + authority(c) + "\r\n\r\n"; }},
  };
  for (const auto& [form, request] : forms) {
    for (const auto& c : cases) {
      asio::io_context io;
      tcp::socket client(io);
      client.connect({asio::ip::address_v4::loopback(), profile.port});
      asio::write(client, asio::buffer(request(c)));
      std::string answer;
      boost::system::error_code ec;
      asio::read(client, asio::dynamic_buffer(answer), ec);  // the engine closes after a failure
      EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << form << ", " << c.name;
    }
  }
}

// When a connection ends, one info line tells where it went, by which rule
// and node, how many bytes each way and for how long; nothing else about it
// is logged at info while it runs.
TEST(ProxyInterop, AConnectionEndsWithOneSummaryLine) {
  OriginServer origin("o");
  auto profile = ports_profile();
  profile.log_level = LogLevel::info;
  const auto port = std::to_string(origin.port());
  profile.rules.push_back(RuleConfig{RuleType::dst_port, port, "DIRECT", false, 1});
  auto engine = start(profile);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  auto subscription = engine->logger().subscribe([&](LogLevel, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
    changed.notify_all();
  });
  const auto r = curl({"-x", "socks5h://127.0.0.1:" + std::to_string(profile.socks_port), "-o", "/dev/null", "-w",
                       "%{size_request} %{size_header} %{size_download}", origin.url("/summary")});
  std::istringstream sizes(r.out);
  std::uint64_t request = 0, header = 0, body = 0;
  ASSERT_TRUE(sizes >> request >> header >> body) << r.out;
  const std::string prefix = "[TCP] 127.0.0.1:" + port + " match DstPort(" + port + ") using DIRECT: ";
  const auto about_it = [&](const std::string& l) { return l.find("127.0.0.1:" + port) != std::string::npos; };
  std::unique_lock lock(mutex);
  // Far above any real wait: the line comes once the engine has seen curl go.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                               [&] { return std::find_if(lines.begin(), lines.end(), about_it) != lines.end(); }));
  // The tracker has let go of the connection: no later line can be about it.
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(), about_it), 1);
  const auto line = *std::find_if(lines.begin(), lines.end(), about_it);
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  const auto counts = "up " + std::to_string(request) + " B, down " + std::to_string(header + body) + " B, ";
  EXPECT_EQ(line.substr(prefix.size(), counts.size()), counts) << line;
  EXPECT_TRUE(line.ends_with(" s")) << line;
}

// A UDP destination a rule rejects is what the user asked for: debug. A node
// that cannot carry UDP warns once, then stays quiet for the association.
TEST(ProxyInterop, UdpDialFailuresAreAsLoudAsTheirKind) {
  test::UdpEcho echo("echo");
  auto profile = ports_profile();
  const auto rejected = test::free_port(), through_web = test::free_port();
  ProxyConfig web;
  web.name = "web";
  web.type = ProxyType::http;
  web.server = "127.0.0.1";
  web.port = test::free_port();
  profile.proxies.push_back(web);
  profile.rules.push_back(RuleConfig{RuleType::dst_port, std::to_string(rejected), "REJECT", false, 1});
  profile.rules.push_back(RuleConfig{RuleType::dst_port, std::to_string(through_web), "web", false, 2});
  profile.rules.push_back(RuleConfig{RuleType::match, "", "DIRECT", false, 3});
  auto engine = start(profile);
  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> lines;
  auto subscription = engine->logger().subscribe([&](LogLevel level, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, line);
  });
  test::Socks5UdpClient client(profile.socks_port);
  ASSERT_TRUE(client.ok());
  client.send(rejected, "a");
  client.send(rejected, "b");
  client.send(through_web, "c");
  client.send(through_web, "d");
  // One association takes its datagrams in order: the echo answers after the four.
  ASSERT_EQ(client.exchange(echo.port(), "done"), "echo:done");
  std::lock_guard lock(mutex);
  std::vector<LogLevel> reject_levels, web_levels;
  for (const auto& [level, line] : lines) {
    if (line.find(":" + std::to_string(rejected) + " via REJECT failed: rejected") != std::string::npos)
      reject_levels.push_back(level);
    if (line.find(":" + std::to_string(through_web) + " via web failed") != std::string::npos) web_levels.push_back(level);
  }
  EXPECT_EQ(reject_levels, (std::vector<LogLevel>{LogLevel::debug, LogLevel::debug}));
  EXPECT_EQ(web_levels, (std::vector<LogLevel>{LogLevel::warning, LogLevel::debug}));
}

struct Upstreams {
  TempDir dir;
  std::uint16_t microsocks_port = test::free_port();
  std::uint16_t danted_port = test::free_port();
  std::uint16_t tinyproxy_port = test::free_port();
  std::filesystem::path danted_log = dir.path() / "danted.log";
  std::filesystem::path tinyproxy_log = dir.path() / "tinyproxy.log";
  std::unique_ptr<PeerProcess> microsocks, danted, tinyproxy;

  Upstreams() {
    microsocks = std::make_unique<PeerProcess>(
        "microsocks", std::vector<std::string>{"-i", "127.0.0.1", "-p", std::to_string(microsocks_port)});
    const auto dconf = dir.write("danted.conf", "logoutput: " + danted_log.string() +
                                                    "\ninternal: 127.0.0.1 port = " + std::to_string(danted_port) +
                                                    "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n"
                                                    "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                                    "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n");
    danted = std::make_unique<PeerProcess>("danted", std::vector<std::string>{"-f", dconf.string(), "-N", "1"});
    const auto tconf = dir.write("tinyproxy.conf", "Port " + std::to_string(tinyproxy_port) +
                                                       "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nLogFile \"" +
                                                       tinyproxy_log.string() + "\"\nMaxClients 20\nAllow 127.0.0.1\n");
    tinyproxy = std::make_unique<PeerProcess>("tinyproxy", std::vector<std::string>{"-d", "-c", tconf.string()});
    EXPECT_TRUE(test::wait_for_port(microsocks_port)) << "microsocks did not start";
    EXPECT_TRUE(test::wait_for_port(danted_port)) << "danted did not start";
    EXPECT_TRUE(test::wait_for_port(tinyproxy_port)) << "tinyproxy did not start";
  }

  // Our http node tunnels with CONNECT, so tinyproxy logs one request line per connection.
  std::size_t tinyproxy_requests() const { return count(read_file(tinyproxy_log), "]: Request ("); }
  std::size_t danted_connects() const { return count(read_file(danted_log), "tcp/connect"); }
};

ProxyConfig node(std::string name, ProxyType type, std::uint16_t port) {
  ProxyConfig c;
  c.name = std::move(name);
  c.type = type;
  c.server = "127.0.0.1";
  c.port = port;
  return c;
}

Profile chain_profile(const Upstreams& up) {
  auto p = ports_profile();
  p.proxies = {node("micro", ProxyType::socks5, up.microsocks_port), node("dante", ProxyType::socks5, up.danted_port),
               node("tiny", ProxyType::http, up.tinyproxy_port)};
  GroupConfig pick;
  pick.name = "节点选择";
  pick.proxies = {"tiny", "dante", "micro", "DIRECT"};
  p.groups = {pick};
  p.rules = {RuleConfig{RuleType::domain, "localhost", "节点选择", false, 1},
             RuleConfig{RuleType::domain_suffix, "blocked.test", "REJECT", false, 2},
             RuleConfig{RuleType::match, "", "DIRECT", false, 3}};
  return p;
}

// An IP rule resolves the name here to match it; the node is still asked for
// the name, as the client gave it.
TEST(ProxyInterop, NodesChosenByAnIpRuleAreAskedForTheName) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  using test::RecordingUpstream;
  const struct {
    const char* name;
    RecordingUpstream::Protocol protocol;
    ProxyType type;
    int success;
    std::string received;
  } cases[] = {
      {"socks5 node", RecordingUpstream::Protocol::socks5, ProxyType::socks5, 0, "domain localhost 80"},
      {"http node", RecordingUpstream::Protocol::http, ProxyType::http, 200, "CONNECT localhost:80 HTTP/1.1"},
  };
  for (const auto& c : cases) {
    RecordingUpstream upstream(c.protocol, c.success);
    auto profile = ports_profile();
    profile.proxies = {node("up", c.type, upstream.port())};
    profile.rules = {RuleConfig{RuleType::ip_cidr, "127.0.0.0/8", "up", false, 1},
                     RuleConfig{RuleType::ip_cidr6, "::1/128", "up", false, 2},
                     RuleConfig{RuleType::match, "", "REJECT", false, 3}};
    auto engine = start(profile);
    asio::io_context io;
    tcp::socket client(io);
    client.connect({asio::ip::address_v4::loopback(), profile.socks_port});
    const std::vector<std::uint8_t> request{5, 1, 0, 5, 1, 0, 3, 9, 'l', 'o', 'c', 'a', 'l', 'h', 'o', 's', 't', 0, 80};
    asio::write(client, asio::buffer(request));
    std::array<std::uint8_t, 12> answer{};
    boost::system::error_code ec;
    asio::read(client, asio::buffer(answer), ec);
    ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    EXPECT_EQ(int{answer[3]}, 0) << c.name;
    EXPECT_EQ(upstream.requests(), std::vector<std::string>{c.received}) << c.name;
  }
}

TEST(ProxyInterop, ChainsThroughEachUpstreamKind) {
  OriginServer origin("o");
  Upstreams up;
  auto profile = chain_profile(up);
  auto engine = start(profile);
  const auto via_http = "http://127.0.0.1:" + std::to_string(profile.port);
  const auto url = "http://localhost:" + std::to_string(origin.port());
  for (const char* node : {"tiny", "dante", "micro"}) {
    ASSERT_EQ(engine->select("节点选择", node), Engine::SelectResult::ok);
    const auto before_dante = up.danted_connects();
    const auto before_tiny = up.tinyproxy_requests();
    const auto r = curl({"-x", via_http, url + "/via-" + node});
    EXPECT_EQ(r.out, "origin o /via-" + std::string(node)) << node;
    if (std::string(node) == "tiny") {
      EXPECT_EQ(up.tinyproxy_requests(), before_tiny + 1);
    }
    if (std::string(node) == "dante") {
      EXPECT_EQ(up.danted_connects(), before_dante + 1);
    }
  }
}

TEST(ProxyInterop, ModesDecideWhichUpstreamSeesTheRequest) {
  OriginServer origin("o");
  Upstreams up;
  auto profile = chain_profile(up);
  auto engine = start(profile);
  ASSERT_EQ(engine->select("GLOBAL", "tiny"), Engine::SelectResult::ok);
  const auto via = "http://127.0.0.1:" + std::to_string(profile.mixed_port);
  const auto by_name = "http://localhost:" + std::to_string(origin.port());
  const auto by_ip = origin.url("");
  struct Case {
    const char* mode;
    std::string url;
    std::size_t tiny_sees;
  } cases[] = {
      {"rule", by_name + "/rule-name", 1},   // DOMAIN,localhost -> select group -> tiny
      {"rule", by_ip + "/rule-ip", 0},       // MATCH -> DIRECT
      {"global", by_ip + "/global-ip", 1},   // GLOBAL -> tiny
      {"direct", by_name + "/direct-name", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(engine->patch_configs({{"mode", c.mode}}), "");
    const auto before = up.tinyproxy_requests();
    const auto r = curl({"-x", via, c.url});
    const auto path = c.url.substr(c.url.rfind('/'));
    EXPECT_EQ(r.out, "origin o " + path) << c.mode << " " << c.url;
    EXPECT_EQ(up.tinyproxy_requests() - before, c.tiny_sees) << c.mode << " " << c.url;
  }
}

TEST(ProxyInterop, RejectRefusesOnBothProtocols) {
  OriginServer origin("o");
  Upstreams up;
  auto profile = chain_profile(up);
  auto engine = start(profile);
  const auto target = "http://www.blocked.test:" + std::to_string(origin.port()) + "/";
  auto r = curl({"-x", "http://127.0.0.1:" + std::to_string(profile.port), "-o", "/dev/null", "-w", "%{http_code}", target});
  EXPECT_EQ(r.out, "403");
  r = curl({"-x", "socks5h://127.0.0.1:" + std::to_string(profile.socks_port), target});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(origin.requests(), 0);
}

}  // namespace
}  // namespace clash

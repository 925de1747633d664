// The controller over a real socket, driven by curl as a dashboard would.

#include "engine/engine.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace clash {
namespace {

using json = nlohmann::json;

// Runs curl with -s, so no progress output gets into the result, and with --noproxy "*", so a
// proxy set in the environment cannot take the loopback requests. These options go ahead of the
// caller's. The timeout belongs to the process run, apart from curl's own --max-time.
test::RunResult curl(std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::vector<std::string> all{"-s", "--noproxy", "*"};
  all.insert(all.end(), args.begin(), args.end());
  return test::run("curl", all, timeout);
}

TEST(ControllerServer, ServesDashboardsOnLoopbackOnly) {
  Profile p;
  p.secret = "";
  GroupConfig g;
  g.name = "sel";
  g.proxies = {"DIRECT", "REJECT"};
  p.groups = {g};
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto base = "http://127.0.0.1:" + std::to_string(options.controller_port);

  auto r = curl({base + "/proxies"});
  ASSERT_EQ(r.status, 0);
  // Nothing has been selected yet, so the group reports its first member, DIRECT.
  EXPECT_EQ(json::parse(r.out)["proxies"]["sel"]["now"], "DIRECT");

  // The body goes to /dev/null and -w prints only the status code, so r.out is exactly "204". The
  // GET that follows proves that the selection really changed.
  r = curl({"-X", "PUT", "-d", R"({"name":"REJECT"})", "-o", "/dev/null", "-w", "%{http_code}", base + "/proxies/sel"});
  EXPECT_EQ(r.out, "204");
  EXPECT_EQ(json::parse(curl({base + "/proxies/sel"}).out)["now"], "REJECT");

  // Coming from loopback is not enough: a foreign Origin is refused, and so is a foreign Host,
  // which is what a browser sends when an outside name has been pointed at 127.0.0.1.
  r = curl({"-H", "Origin: http://evil.example", "-o", "/dev/null", "-w", "%{http_code}", base + "/configs"});
  EXPECT_EQ(r.out, "403");
  r = curl({"-H", "Host: evil.example", "-o", "/dev/null", "-w", "%{http_code}", base + "/configs"});
  EXPECT_EQ(r.out, "403");

  // Two or more one-second lines arrive before curl gives up.
  r = curl({"--max-time", "2.5", base + "/traffic"}, std::chrono::seconds(5));
  // curl's status is not checked here, because running into --max-time is a failure to curl. At
  // one line a second, 2.5 seconds leave room for two lines, and the outer limit of five seconds
  // lets curl stop by itself first.
  std::size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_GE(lines, 2u) << r.out;
  // Only the first line is parsed, since the last one may have been cut off when curl stopped.
  EXPECT_TRUE(json::parse(r.out.substr(0, r.out.find('\n'))).contains("up"));
}

TEST(ControllerServer, SecretRequiresBearer) {
  Profile p;
  p.secret = "s3cret";
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto url = "http://localhost:" + std::to_string(options.controller_port) + "/version";
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url}).out, "401");
  // A foreign Origin together with the right bearer gets 200, while the test without a secret
  // expects 403 for a foreign Origin.
  EXPECT_EQ(curl({"-H", "Authorization: Bearer s3cret", "-H", "Origin: http://dash.example", "-o", "/dev/null", "-w",
                  "%{http_code}", url})
                .out,
            "200");
}

// A plain client socket; every read gives up after ten seconds.
class RawClient {
 public:
  // A failed connect is only remembered in connected_; get_version() then returns an empty string,
  // so it looks the same to a test as a connection the controller closed.
  explicit RawClient(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(fd_); }
  int fd() const { return fd_; }
  // A copy would close the same descriptor a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Sends a keep-alive GET /version; the answer's first bytes, empty when the
  // controller closed the connection instead.
  std::string get_version(std::uint16_t port) {
    // HTTP/1.1 connections persist unless a header says otherwise, so leaving out Connection keeps
    // the socket open for another request.
    const std::string request = "GET /version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // MSG_NOSIGNAL turns a send on a closed connection into an error; without it SIGPIPE would end
    // the whole test process.
    if (!connected_ || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
    return read_some();
  }
  // Empty when the peer closed (or reset) the connection.
  std::string read_some() {
    // One recv, so the result may be just a part of a long reply. A timeout gives an empty string
    // too, because recv then returns -1.
    char buffer[4096];
    const auto n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  // True when the peer closed it; false when data came or ten seconds passed.
  bool closed_by_peer() {
    char buffer[1];
    // Zero is an orderly close and an error such as a reset counts as closed too. EAGAIN and
    // EWOULDBLOCK are how SO_RCVTIMEO reports that the wait ran out, so they mean the connection
    // is still open. A byte that does arrive is consumed.
    const auto n = recv(fd_, buffer, sizeof buffer, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// rfind with position 0 can match only at the start, which makes this a prefix test; an empty
// reply gives false.
bool answered(const std::string& reply) { return reply.rfind("HTTP/1.1 200", 0) == 0; }

TEST(ControllerServer, HoldsAtMostSixtyFourConnections) {
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, Profile{}, error);
  ASSERT_TRUE(engine) << error;
  const auto port = options.controller_port;

  // RawClient can be neither copied nor moved, so the vector holds pointers. Each connection stays
  // open until its element is destroyed.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    // Waiting for the answer before opening the next one makes sure the controller has taken this
    // connection, so the places are really used up when the extra client comes.
    ASSERT_TRUE(answered(held.back()->get_version(port))) << "connection " << i;
  }
  RawClient extra(port);
  EXPECT_EQ(extra.get_version(port), "");
  // The held ones are still served.
  EXPECT_TRUE(answered(held.front()->get_version(port)));

  // A freed place is taken by the next connection.
  held.pop_back();
  bool served = false;
  // The controller learns of the closed socket in its own time, so the first attempts may still be
  // refused. With 500 attempts and 10 ms pauses the sleeping adds up to about five seconds at
  // most.
  for (int attempt = 0; attempt < 500 && !served; ++attempt) {
    RawClient next(port);
    served = answered(next.get_version(port));
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
}

TEST(ControllerServer, ClosesConnectionsIdleForTheLimit) {
  EngineOptions options;
  options.controller_port = test::free_port();
  // Far below the client's ten-second receive timeout, so closed_by_peer() sees the controller's
  // close and not its own timeout.
  options.controller_limits.idle = std::chrono::milliseconds(500);
  std::string error;
  auto engine = Engine::start(options, Profile{}, error);
  ASSERT_TRUE(engine) << error;
  const auto port = options.controller_port;

  // This client sends nothing, so the limit has to cover a connection that has not made a request
  // yet; the next client is idle after a served one.
  RawClient silent(port);
  EXPECT_TRUE(silent.closed_by_peer());
  RawClient served(port);
  ASSERT_TRUE(answered(served.get_version(port)));
  // The answer must have been read in full by now, as a leftover byte would make closed_by_peer()
  // return false.
  EXPECT_TRUE(served.closed_by_peer());
}

TEST(ControllerServer, PlainHttpClientsGetLogLinesAsChunks) {
  EngineOptions options;
  options.controller_port = test::free_port();
  std::string error;
  auto engine = Engine::start(options, Profile{}, error);
  ASSERT_TRUE(engine) << error;
  const auto port = options.controller_port;
  RawClient client(port);
  const std::string request = "GET /logs?level=info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_GT(send(client.fd(), request.data(), request.size(), MSG_NOSIGNAL), 0);
  std::string seen = client.read_some();
  ASSERT_NE(seen.find("Transfer-Encoding: chunked"), std::string::npos) << seen;
  // The response header can arrive before the log subscription exists, and a line written too
  // early could be missed. The wait lasts about ten seconds at most.
  for (int i = 0; i < 1000 && engine->logger().subscriber_count() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  engine->logger().write(LogLevel::info, "rule set loaded");
  // The line can be split over several reads or come after other log lines, so the bytes are
  // gathered until the whole JSON line is in them. An empty read, from a close or a timeout, ends
  // the test.
  while (seen.find(R"({"type":"info","payload":"rule set loaded"})" "\n") == std::string::npos) {
    const auto more = client.read_some();
    ASSERT_FALSE(more.empty()) << seen;
    seen += more;
  }
}

TEST(ControllerServer, PortTakenByAnotherProgramIsNamed) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a port, and the acceptor keeps it occupied for as long as it
  // lives. The io_context need not run, because nothing is accepted.
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::address_v4::loopback(), 0});
  EngineOptions options;
  options.controller_port = other.local_endpoint().port();
  std::string error;
  EXPECT_FALSE(Engine::start(options, Profile{}, error));
  EXPECT_EQ(error, "controller port " + std::to_string(options.controller_port) +
                       " is in use by another program; set --controller-port");
}

TEST(ControllerServer, HostSecretWinsOverTheProfiles) {
  Profile p;
  p.secret = "from-profile";
  EngineOptions options;
  options.controller_port = test::free_port();
  options.controller_secret = "from-host";
  std::string error;
  auto engine = Engine::start(options, p, error);
  ASSERT_TRUE(engine) << error;
  const auto url = "http://127.0.0.1:" + std::to_string(options.controller_port) + "/version";
  // With both secrets set, the profile's is refused just like a missing one, so the host's
  // replaces it and is not merely accepted beside it.
  for (const auto& [header, status] : std::vector<std::pair<std::string, std::string>>{
           {"", "401"}, {"Authorization: Bearer from-profile", "401"}, {"Authorization: Bearer from-host", "200"}}) {
    std::vector<std::string> args{"-o", "/dev/null", "-w", "%{http_code}", url};
    // The case without a header must add no -H at all, so the option is put in only when there is
    // text for it.
    if (!header.empty()) args.insert(args.begin(), {"-H", header});
    EXPECT_EQ(curl(args).out, status) << header;
  }
  // A reload keeps the host's secret.
  ASSERT_EQ(engine->reload(p), "");
  // The reloaded profile still carries "from-profile"; had the reload applied it, this request
  // would get 200.
  EXPECT_EQ(curl({"-H", "Authorization: Bearer from-profile", "-o", "/dev/null", "-w", "%{http_code}", url}).out, "401");
}

}  // namespace
}  // namespace clash

// The resolver against a small DNS responder of the test's own on loopback
// (UDP, TCP and DNS over HTTPS), and the engine resolving DIRECT
// destinations, datagrams, latency probes and node servers through it.

#include "dns/dns_cache.hpp"
#include "dns/dns_resolver.hpp"
#include "dns/dns_server_address.hpp"
#include "engine/engine.hpp"
#include "proto/dns_message.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"
#include "support/socks5_udp_client.hpp"
#include "support/udp_echo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace clash {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

struct Zone {
  std::vector<std::string> a;
  std::vector<std::string> aaaa;
  std::uint32_t ttl = 300;
  bool truncate_udp = false;  // answer UDP with TC set and no records
};

// Answers A and AAAA from a table; unknown names get NXDOMAIN. Counts queries.
class DnsResponder {
 public:
  explicit DnsResponder(std::map<std::string, Zone> zones)
      : zones_(std::move(zones)), udp_(io_), acceptor_(io_) {
    // UDP and TCP on one port number, as a real server: retry until both are free.
    for (int i = 0; i < 50; ++i) {
      udp_ = udp::socket(io_, udp::endpoint(asio::ip::address_v4::loopback(), 0));
      boost::system::error_code ec;
      acceptor_ = tcp::acceptor(io_);
      acceptor_.open(tcp::v4(), ec);
      acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), udp_.local_endpoint().port()), ec);
      if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) break;
    }
    serve_udp();
    serve_tcp();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DnsResponder() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return udp_.local_endpoint().port(); }
  int udp_queries() const { return udp_count_; }
  int tcp_queries() const { return tcp_count_; }

  std::vector<std::uint8_t> answer(std::span<const std::uint8_t> query, bool over_udp) {
    auto q = proto::parse_dns_message(query);
    proto::DnsMessage m;
    if (!q || q->questions.empty()) return {};
    m.id = q->id;
    m.questions = q->questions;
    m.flags = 0x8180;
    const auto& question = q->questions.front();
    auto it = zones_.find(question.name);
    if (it == zones_.end()) {
      m.flags |= proto::dns_rcode::name_error;
    } else if (over_udp && it->second.truncate_udp) {
      m.flags |= 0x0200;
    } else {
      const auto& list = question.type == proto::dns_type::aaaa ? it->second.aaaa : it->second.a;
      for (const auto& address : list) {
        proto::DnsRecord r;
        r.name = question.name;
        r.type = question.type;
        r.ttl = it->second.ttl;
        r.address = address;
        m.answers.push_back(r);
      }
    }
    std::vector<std::uint8_t> out;
    proto::generate_dns_message(m, out);
    return out;
  }

 private:

  void serve_udp() {
    udp_.async_receive_from(asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      ++udp_count_;
      auto reply = std::make_shared<std::vector<std::uint8_t>>(answer(std::span(buffer_).first(n), true));
      udp_.async_send_to(asio::buffer(*reply), from_, [reply](auto, auto) {});
      serve_udp();
    });
  }

  void serve_tcp() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++tcp_count_;
      std::array<std::uint8_t, 2> len{};
      boost::system::error_code e;
      asio::read(socket, asio::buffer(len), e);
      std::vector<std::uint8_t> query(static_cast<std::size_t>(len[0] << 8 | len[1]));
      asio::read(socket, asio::buffer(query), e);
      std::vector<std::uint8_t> framed;
      proto::frame_dns_tcp(answer(query, false), framed);
      asio::write(socket, asio::buffer(framed), e);
      serve_tcp();
    });
  }

  std::map<std::string, Zone> zones_;
  asio::io_context io_;
  udp::socket udp_;
  tcp::acceptor acceptor_;
  std::array<std::uint8_t, 2048> buffer_{};
  udp::endpoint from_;
  std::atomic<int> udp_count_{0}, tcp_count_{0};
  std::thread thread_;
};

// DNS over HTTPS (RFC 8484 POST) on 127.0.0.1 with a certificate for
// "localhost" made for the run, answering from a DnsResponder's table.
class DohResponder {
 public:
  DohResponder(DnsResponder& zones, const test::TempDir& dir) : zones_(zones), acceptor_(io_) {
    test::find_program("openssl");
    cert_ = dir.path() / "doh-cert.pem";
    const auto key = dir.path() / "doh-key.pem";
    const auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                         "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                         key.string() + " -out " + cert_.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    tls_.use_certificate_chain_file(cert_.string());
    tls_.use_private_key_file(key.string(), asio::ssl::context::pem);
    acceptor_ = tcp::acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~DohResponder() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::filesystem::path& certificate() const { return cert_; }
  int queries() const { return queries_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> session(tcp::socket socket) {
    namespace http = boost::beast::http;
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
    if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple); ec) co_return;
    boost::beast::flat_buffer buffer;
    http::request<http::vector_body<std::uint8_t>> request;
    if (auto [ec, n] = co_await http::async_read(stream, buffer, request, use_tuple); ec) co_return;
    ++queries_;
    const bool well_formed = request.method() == http::verb::post && request.target() == "/dns-query" &&
                             request[http::field::content_type] == "application/dns-message";
    http::response<http::vector_body<std::uint8_t>> response{well_formed ? http::status::ok : http::status::bad_request,
                                                             request.version()};
    response.set(http::field::content_type, "application/dns-message");
    if (well_formed) response.body() = zones_.answer(request.body(), false);
    response.prepare_payload();
    co_await http::async_write(stream, response, use_tuple);
  }

  DnsResponder& zones_;
  asio::io_context io_;
  asio::ssl::context tls_{asio::ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::filesystem::path cert_;
  std::atomic<int> queries_{0};
  std::thread thread_;
};

std::vector<std::string> resolve(DnsResolver& resolver, const std::string& name) {
  asio::io_context io;
  auto future = asio::co_spawn(io, resolver.resolve(name), asio::use_future);
  io.run();
  std::vector<std::string> out;
  for (const auto& a : future.get()) out.push_back(a.to_string());
  return out;
}

std::string server(std::uint16_t port, const char* scheme = "") {
  return std::string(scheme) + "127.0.0.1:" + std::to_string(port);
}

// A profile on a free mixed port whose names resolve through responder.
Profile profile_resolving_through(const DnsResponder& responder) {
  Profile profile;
  profile.mixed_port = test::free_port();
  profile.dns.enable = true;
  profile.dns.nameserver = {server(responder.port())};
  return profile;
}

// The engine over profile, at home; null, with the reason in error, when it refuses.
std::unique_ptr<Engine> start_engine(const Profile& profile, const test::TempDir& home, std::string& error) {
  EngineOptions options;
  options.home_dir = home.path();
  return Engine::start(options, profile, error);
}

const std::map<std::string, Zone> zones = {
    {"one.test", {{"10.0.0.1"}, {"fd00::1"}, 300, false}},
    {"short.test", {{"10.0.0.2"}, {}, 1, false}},
    {"big.test", {{"10.0.0.3", "10.0.0.4"}, {}, 300, true}},
};

TEST(DnsServerAddress, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    DnsServerAddress::Kind kind;
    const char* host;
    std::uint16_t port;
    const char* path;
  } cases[] = {
      {"1.1.1.1", true, DnsServerAddress::Kind::udp, "1.1.1.1", 53, ""},
      {"8.8.8.8:5353", true, DnsServerAddress::Kind::udp, "8.8.8.8", 5353, ""},
      {"udp://9.9.9.9", true, DnsServerAddress::Kind::udp, "9.9.9.9", 53, ""},
      {"tcp://[2001:db8::1]:54", true, DnsServerAddress::Kind::tcp, "2001:db8::1", 54, ""},
      {"2001:db8::2", true, DnsServerAddress::Kind::udp, "2001:db8::2", 53, ""},
      {"https://dns.example/dns-query", true, DnsServerAddress::Kind::https, "dns.example", 443, "/dns-query"},
      {"https://1.2.3.4:8443/q", true, DnsServerAddress::Kind::https, "1.2.3.4", 8443, "/q"},
      {"https://dns.example", true, DnsServerAddress::Kind::https, "dns.example", 443, "/dns-query"},
      {"tls://1.1.1.1", false, {}, "", 0, ""},
      {"dns.example", false, {}, "", 0, ""},
      {"1.1.1.1:0", false, {}, "", 0, ""},
      {"1.1.1.1:70000", false, {}, "", 0, ""},
      {"", false, {}, "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = DnsServerAddress::parse(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
    EXPECT_EQ(parsed->path, c.path) << c.text;
  }
}

TEST(DnsCache, HonoursTtlsAndStaysBounded) {
  auto now = std::chrono::steady_clock::now();
  DnsCache cache(2, [&] { return now; });
  const std::vector ip{asio::ip::make_address("10.0.0.1")};
  cache.insert("a", 1, ip, 10);
  cache.insert("zero", 1, ip, 0);
  EXPECT_TRUE(cache.find("a", 1));
  EXPECT_FALSE(cache.find("a", 28)) << "types are kept apart";
  EXPECT_FALSE(cache.find("zero", 1)) << "TTL 0 is not cached";
  cache.insert("b", 1, ip, 20);
  cache.insert("c", 1, ip, 30);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.find("a", 1)) << "the entry closest to expiry makes room";
  now += std::chrono::seconds(25);
  EXPECT_FALSE(cache.find("b", 1));
  EXPECT_TRUE(cache.find("c", 1));
}

TEST(DnsResolver, AnswersFromHostsCacheServersAndFallback) {
  DnsResponder responder(zones);
  DnsConfig config;
  config.enable = true;
  // A dead server first: it times out and the next one answers.
  config.nameserver = {server(test::free_port()), server(responder.port())};
  DnsResolver resolver(config, {{"Pinned.Test", "192.0.2.7"}}, nullptr);
  resolver.query_timeout = std::chrono::milliseconds(300);

  EXPECT_EQ(resolve(resolver, "pinned.test"), std::vector<std::string>{"192.0.2.7"});
  EXPECT_EQ(resolve(resolver, "203.0.113.9"), std::vector<std::string>{"203.0.113.9"});
  EXPECT_EQ(responder.udp_queries(), 0);

  EXPECT_EQ(resolve(resolver, "one.test"), std::vector<std::string>{"10.0.0.1"}) << "no AAAA without ipv6";
  EXPECT_EQ(resolve(resolver, "ONE.test."), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(responder.udp_queries(), 1) << "the second answer came from the cache";

  EXPECT_EQ(resolve(resolver, "short.test"), std::vector<std::string>{"10.0.0.2"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(resolve(resolver, "short.test"), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(responder.udp_queries(), 3) << "an expired TTL asks again";

  EXPECT_EQ(resolve(resolver, "big.test"), (std::vector<std::string>{"10.0.0.3", "10.0.0.4"}));
  EXPECT_EQ(responder.tcp_queries(), 1) << "a truncated answer is asked again over TCP";

  EXPECT_TRUE(resolve(resolver, "missing.test").empty());
}

TEST(DnsResolver, TcpServersIpv6AndFallbackServers) {
  DnsResponder responder(zones);
  DnsConfig config;
  config.enable = true;
  config.ipv6 = true;
  config.nameserver = {server(test::free_port(), "tcp://")};
  config.fallback = {server(responder.port(), "tcp://"), "tls://1.1.1.1"};
  DnsResolver resolver(config, {}, nullptr);
  resolver.query_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(resolver.ignored_servers(), std::vector<std::string>{"tls://1.1.1.1"});
  EXPECT_EQ(resolve(resolver, "one.test"), (std::vector<std::string>{"10.0.0.1", "fd00::1"}));
  EXPECT_EQ(responder.tcp_queries(), 2);
  EXPECT_EQ(responder.udp_queries(), 0);
}

TEST(DnsResolver, EngineResolvesDirectDestinationsThroughTheProfileServers) {
  test::OriginServer origin("o");
  DnsResponder responder({{"origin.test", {{"127.0.0.1"}, {}, 300, false}}});
  test::TempDir home;
  auto profile = profile_resolving_through(responder);
  profile.hosts = {{"pinned.test", "127.0.0.1"}};
  profile.rules = {RuleConfig{RuleType::ip_cidr, "127.0.0.0/8", "DIRECT", false, 1},
                   RuleConfig{RuleType::match, "", "REJECT", false, 2}};
  std::string error;
  auto engine = start_engine(profile, home, error);
  ASSERT_TRUE(engine) << error;
  const auto proxy = "socks5h://127.0.0.1:" + std::to_string(profile.mixed_port);
  const auto port = std::to_string(origin.port());
  for (const char* host : {"origin.test", "pinned.test"}) {
    const auto r = test::run("curl", {"-s", "--max-time", "5", "-x", proxy, std::string("http://") + host + ":" + port + "/dns"});
    EXPECT_EQ(r.out, "origin o /dns") << host;
  }
  EXPECT_EQ(responder.udp_queries(), 1) << "the IP rule and the DIRECT dial share one answer";
}

TEST(DnsResolver, DohServersAnswerOnlyWithATrustedCertificateForTheirName) {
  // "localhost" and "elsewhere.test" both lead to the responder's address.
  DnsResponder plain({{"one.test", {{"10.0.0.1"}, {}, 300, false}},
                      {"localhost", {{"127.0.0.1"}, {}, 300, false}},
                      {"elsewhere.test", {{"127.0.0.1"}, {}, 300, false}}});
  test::TempDir dir;
  DohResponder doh(plain, dir);
  auto trusted = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  trusted->load_verify_file(doh.certificate().string());
  auto untrusted = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  struct Case {
    const char* host;
    std::shared_ptr<asio::ssl::context> tls;
    bool answers;
  } cases[] = {
      {"localhost", trusted, true},
      {"elsewhere.test", trusted, false},  // the certificate names another host
      {"localhost", untrusted, false},     // signed by nobody the engine trusts
  };
  for (const auto& c : cases) {
    DnsConfig config;
    config.enable = true;
    config.default_nameserver = {server(plain.port())};
    config.nameserver = {"https://" + std::string(c.host) + ":" + std::to_string(doh.port()) + "/dns-query"};
    DnsResolver resolver(config, {}, c.tls);
    resolver.query_timeout = std::chrono::milliseconds(1000);
    const int before = doh.queries();
    const auto found = resolve(resolver, "one.test");
    EXPECT_EQ(found, c.answers ? std::vector<std::string>{"10.0.0.1"} : std::vector<std::string>{}) << c.host;
    EXPECT_EQ(doh.queries() - before, c.answers ? 1 : 0) << c.host << ": no query may pass an unverified server";
  }
}

TEST(DnsResolver, EngineResolvesDatagramsAndLatencyProbesThroughTheProfileServers) {
  test::OriginServer origin("o");
  test::UdpEcho echo("echo");
  // Names only this responder knows: the system resolver cannot have answered.
  DnsResponder responder({{"echo.test", {{"127.0.0.1"}, {}, 300, false}},
                          {"origin.test", {{"127.0.0.1"}, {}, 300, false}}});
  test::TempDir home;
  auto profile = profile_resolving_through(responder);
  profile.rules = {RuleConfig{RuleType::match, "", "DIRECT", false, 1}};
  std::string error;
  auto engine = start_engine(profile, home, error);
  ASSERT_TRUE(engine) << error;

  test::Socks5UdpClient client(profile.mixed_port);
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(client.exchange("echo.test", echo.port(), "ping"), "echo:ping");
  EXPECT_EQ(client.exchange("echo.test", echo.port(), "again"), "echo:again");
  EXPECT_EQ(responder.udp_queries(), 1) << "a flow of datagrams resolves its name once";

  std::promise<int> delay;
  engine->test_delay("DIRECT", "http://origin.test:" + std::to_string(origin.port()) + "/probe",
                     std::chrono::milliseconds(3000), [&](int d) { delay.set_value(d); });
  EXPECT_GE(delay.get_future().get(), 0);
  EXPECT_EQ(origin.requests(), 1);
  EXPECT_EQ(responder.udp_queries(), 2);
}

// Node servers by name: through the profile's hosts and nameservers, not only
// the system resolver, which does not know these names.
TEST(DnsResolver, EngineResolvesNodeServersThroughTheProfile) {
  test::OriginServer origin("o");
  const std::uint16_t socks_port = test::free_port();
  test::PeerProcess microsocks("microsocks", {"-i", "127.0.0.1", "-p", std::to_string(socks_port)});
  ASSERT_TRUE(test::wait_for_port(socks_port)) << "microsocks did not start";
  DnsResponder responder({{"node.test", {{"127.0.0.1"}, {}, 300, false}}});
  test::TempDir home;
  auto profile = profile_resolving_through(responder);
  profile.hosts = {{"pinned-node.test", "127.0.0.1"}};
  for (const char* name : {"node.test", "pinned-node.test"}) {
    ProxyConfig node;
    node.name = name;
    node.type = ProxyType::socks5;
    node.server = name;
    node.port = socks_port;
    profile.proxies.push_back(node);
  }
  GroupConfig pick;
  pick.name = "pick";
  pick.proxies = {"node.test", "pinned-node.test"};
  profile.groups = {pick};
  profile.rules = {RuleConfig{RuleType::match, "", "pick", false, 1}};
  std::string error;
  auto engine = start_engine(profile, home, error);
  ASSERT_TRUE(engine) << error;
  const auto proxy = "socks5h://127.0.0.1:" + std::to_string(profile.mixed_port);
  const auto url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/via";
  for (const char* node : {"node.test", "pinned-node.test"}) {
    ASSERT_EQ(engine->select("pick", node), Engine::SelectResult::ok);
    EXPECT_EQ(test::run("curl", {"-s", "--max-time", "5", "-x", proxy, url}).out, "origin o /via") << node;
  }
  EXPECT_EQ(origin.requests(), 2);
  EXPECT_EQ(responder.udp_queries(), 1) << "the pinned name never reached a nameserver";
}

}  // namespace
}  // namespace clash

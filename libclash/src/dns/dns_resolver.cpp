#include "dns/dns_resolver.hpp"

#include "net/ascii_case.hpp"
#include "proto/dns_message.hpp"
#include "transport/bind_interface.hpp"
#include "transport/socket_stream.hpp"
#include "transport/tcp_connect.hpp"
#include "transport/tls_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
namespace http = boost::beast::http;
using error_code = boost::system::error_code;
constexpr std::size_t max_answer = 64 * 1024;
constexpr std::uint32_t negative_ttl = 30;  // names without addresses are asked again after this

std::uint16_t random_id() {
  thread_local std::mt19937 rng(std::random_device{}());
  return static_cast<std::uint16_t>(rng());
}

std::vector<DnsServerAddress> parse_list(const std::vector<std::string>& texts, std::vector<std::string>& ignored) {
  std::vector<DnsServerAddress> out;
  for (const auto& t : texts) {
    if (auto s = DnsServerAddress::parse(t)) out.push_back(*s);
    else ignored.push_back(t);
  }
  return out;
}

// A name as the cache keys it: lower case, without the root's dot.
std::string lower(std::string s) {
  s = ascii_lower(s);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}
}  // namespace

DnsResolver::DnsResolver(const DnsConfig& config, std::map<std::string, std::string> hosts,
                         std::shared_ptr<asio::ssl::context> tls)
    : enabled_(config.enable), ipv6_(config.ipv6), tls_(std::move(tls)) {
  nameservers_ = parse_list(config.nameserver, ignored_);
  defaults_ = parse_list(config.default_nameserver, ignored_);
  fallbacks_ = parse_list(config.fallback, ignored_);
  for (auto& [name, ip] : hosts) hosts_[lower(name)] = ip;
}

void DnsResolver::set_interface(std::string name) {
  std::lock_guard lock(interface_mutex_);
  interface_name_ = std::move(name);
}

std::string DnsResolver::interface() const {
  std::lock_guard lock(interface_mutex_);
  return interface_name_;
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::resolve(std::string host) {
  error_code ec;
  if (auto ip = asio::ip::make_address(host, ec); !ec) co_return std::vector{ip};
  host = lower(std::move(host));
  if (auto it = hosts_.find(host); it != hosts_.end()) {
    if (auto ip = asio::ip::make_address(it->second, ec); !ec) co_return std::vector{ip};
  }
  if (!enabled_ || nameservers_.empty()) co_return co_await system_resolve(host);

  std::vector<asio::ip::address> out;
  std::vector<std::uint16_t> types{proto::dns_type::a};
  if (ipv6_) types.push_back(proto::dns_type::aaaa);
  for (const auto type : types) {
    if (auto cached = cache_.find(host, type)) {
      out.insert(out.end(), cached->begin(), cached->end());
      continue;
    }
    auto answer = co_await ask_list(nameservers_, host, type);
    if (!answer.ok && !fallbacks_.empty()) answer = co_await ask_list(fallbacks_, host, type);
    if (!answer.ok) continue;
    cache_.insert(host, type, answer.addresses, answer.addresses.empty() ? negative_ttl : answer.ttl);
    out.insert(out.end(), answer.addresses.begin(), answer.addresses.end());
  }
  co_return out;
}

asio::awaitable<DnsResolver::Answer> DnsResolver::ask_list(const std::vector<DnsServerAddress>& servers,
                                                           const std::string& name, std::uint16_t type) {
  for (const auto& s : servers) {
    auto answer = co_await ask(s, name, type);
    if (answer.ok) co_return answer;
  }
  co_return Answer{};
}

asio::awaitable<DnsResolver::Answer> DnsResolver::ask(const DnsServerAddress& server, const std::string& name,
                                                      std::uint16_t type) {
  const auto id = random_id();
  std::vector<std::uint8_t> query;
  if (!proto::generate_dns_query(id, name, type, query)) co_return Answer{};
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, query_timeout);
  std::vector<std::uint8_t> bytes;
  if (server.kind == DnsServerAddress::Kind::https) {
    auto r = co_await (exchange_https(server, query) || timer.async_wait(use_tuple));
    if (r.index() == 0) bytes = std::move(std::get<0>(r));
  } else {
    auto r = co_await (exchange(server, query, server.kind == DnsServerAddress::Kind::tcp) ||
                       timer.async_wait(use_tuple));
    if (r.index() == 0) bytes = std::move(std::get<0>(r));
  }
  auto message = proto::parse_dns_message(bytes);
  if (server.kind == DnsServerAddress::Kind::udp && message && message->truncated()) {
    timer.expires_after(query_timeout);
    auto r = co_await (exchange(server, query, true) || timer.async_wait(use_tuple));
    message = r.index() == 0 ? proto::parse_dns_message(std::get<0>(r)) : std::nullopt;
  }
  if (!message || !message->is_response() || message->id != id) co_return Answer{};
  const auto rcode = message->rcode();
  if (rcode != proto::dns_rcode::no_error && rcode != proto::dns_rcode::name_error) co_return Answer{};
  Answer answer;
  answer.ok = true;
  const auto found = proto::dns_addresses(*message, name, type);
  answer.ttl = found.ttl;
  for (const auto& text : found.addresses) {
    error_code ec;
    if (auto ip = asio::ip::make_address(text, ec); !ec) answer.addresses.push_back(ip);
  }
  co_return answer;
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchange(const DnsServerAddress& server,
                                                                 const std::vector<std::uint8_t>& query,
                                                                 bool over_tcp) {
  auto executor = co_await asio::this_coro::executor;
  error_code ec;
  const auto ip = asio::ip::make_address(server.host, ec);
  if (ec) co_return std::vector<std::uint8_t>{};
  if (!over_tcp) {
    asio::ip::udp::endpoint peer(ip, server.port);
    asio::ip::udp::socket socket(executor, asio::ip::udp::endpoint(peer.protocol(), 0));
    if (bind_to_interface(socket.native_handle(), interface())) co_return std::vector<std::uint8_t>{};
    auto [sec, sent] = co_await socket.async_send_to(asio::buffer(query), peer, use_tuple);
    if (sec) co_return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> buffer(max_answer);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [rec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, use_tuple);
      if (rec) co_return std::vector<std::uint8_t>{};
      if (from != peer) continue;  // only the server we asked
      buffer.resize(n);
      co_return buffer;
    }
  }
  asio::ip::tcp::socket socket(executor);
  socket.open(ip.is_v4() ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), ec);
  if (ec || bind_to_interface(socket.native_handle(), interface())) co_return std::vector<std::uint8_t>{};
  if (auto [cec] = co_await socket.async_connect({ip, server.port}, use_tuple); cec) co_return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> framed;
  proto::frame_dns_tcp(query, framed);
  if (auto [wec, n] = co_await asio::async_write(socket, asio::buffer(framed), use_tuple); wec)
    co_return std::vector<std::uint8_t>{};
  std::array<std::uint8_t, 2> length{};
  if (auto [rec, n] = co_await asio::async_read(socket, asio::buffer(length), use_tuple); rec)
    co_return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> body(static_cast<std::size_t>(length[0] << 8 | length[1]));
  if (auto [rec, n] = co_await asio::async_read(socket, asio::buffer(body), use_tuple); rec)
    co_return std::vector<std::uint8_t>{};
  co_return body;
}

asio::awaitable<std::vector<std::uint8_t>> DnsResolver::exchange_https(const DnsServerAddress& server,
                                                                       const std::vector<std::uint8_t>& query) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<asio::ip::address> ip;
  error_code ec;
  if (auto literal = asio::ip::make_address(server.host, ec); !ec) {
    ip = literal;
  } else if (!defaults_.empty()) {
    // The DoH server's own name must not need the DoH server.
    auto answer = co_await ask_list(defaults_, lower(server.host), proto::dns_type::a);
    if (answer.addresses.empty()) co_return std::vector<std::uint8_t>{};
    ip = answer.addresses.front();
  }
  auto [cec, socket] = co_await connect_tcp(executor, server.host, ip, server.port, query_timeout, nullptr, {}, interface());
  if (cec) co_return std::vector<std::uint8_t>{};
  TlsStream tls(std::make_unique<SocketStream>(std::move(socket)), tls_);
  if (co_await tls.handshake(server.host, true)) co_return std::vector<std::uint8_t>{};
  StreamAdapter stream(tls);
  http::request<http::vector_body<std::uint8_t>> request{http::verb::post, server.path, 11};
  const bool default_port = server.port == 443;
  request.set(http::field::host, default_port ? server.host : server.host + ":" + std::to_string(server.port));
  request.set(http::field::content_type, "application/dns-message");
  request.set(http::field::accept, "application/dns-message");
  request.body() = query;
  request.prepare_payload();
  if (auto [wec, n] = co_await http::async_write(stream, request, use_tuple); wec) co_return std::vector<std::uint8_t>{};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::vector_body<std::uint8_t>> parser;
  parser.body_limit(max_answer);
  if (auto [rec, n] = co_await http::async_read(stream, buffer, parser, use_tuple); rec)
    co_return std::vector<std::uint8_t>{};
  if (parser.get().result() != http::status::ok) co_return std::vector<std::uint8_t>{};
  co_return std::move(parser.get().body());
}

asio::awaitable<std::vector<asio::ip::address>> DnsResolver::system_resolve(const std::string& host) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] = co_await resolver.async_resolve(host, "", use_tuple);
  std::vector<asio::ip::address> out;
  if (ec) co_return out;
  for (const auto& r : results) {
    const auto a = r.endpoint().address();
    if (a.is_v6() && !ipv6_ && enabled_) continue;
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  co_return out;
}

}  // namespace clash

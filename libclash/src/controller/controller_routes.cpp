/*
 * Answers the engine's HTTP control API: check_access decides whether a request may go on, handle
 * finds its route and runs the handler, and add_cors adds the headers that browser callers need.
 * handle splits and decodes the target, walks the route table and gives the handler the captured
 * path values in a Call. Handlers are coroutines that return a Reply, which holds a finished
 * response or the head of a stream and its kind. stream_message and log_message build the texts
 * for such streams. handle makes no access check of its own, so check_access has to come first.
 */
#include "controller/controller_routes.hpp"

#include "controller/dashboard_json.hpp"
#include "controller/static_ui.hpp"

#include "config/profile_parser.hpp"
#include "config/setting_values.hpp"
#include "engine_version.hpp"
#include "group/latency_probe.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <filesystem>
#include <variant>
#include <vector>

namespace clash::controller {

namespace {
namespace asio = boost::asio;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Takes over the request's HTTP version and keep-alive choice, so the connection stays open or
// closes as the client asked.
Response make_response(const Request& request, http::status status) {
  Response r{status, request.version()};
  r.set(http::field::server, "tavro-clash");
  r.keep_alive(request.keep_alive());
  return r;
}

Response json_response(const Request& request, http::status status, const ordered_json& body) {
  auto r = make_response(request, status);
  r.set(http::field::content_type, "application/json");
  // The replace handler swaps invalid UTF-8 for U+FFFD. The default one throws, so a single name
  // with bad bytes would cost the whole reply.
  r.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
  // Sets Content-Length from the body, so it must come after the body is filled in.
  r.prepare_payload();
  return r;
}

Response message(const Request& request, http::status status, std::string text) {
  return error_response(request, status, std::move(text));
}

Response no_content(const Request& request) {
  auto r = make_response(request, http::status::no_content);
  r.prepare_payload();
  return r;
}

// The name is compared without regard to case and the port must be present: for port 9090,
// "LOCALHOST:9090" fits and "localhost" alone does not. Comparing the sizes first refuses trailing
// text and keeps the second substr from starting past the end, which would throw.
bool is_loopback_host(std::string_view host, std::uint16_t port) {
  const std::string p = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host.size() == name.size() + p.size() && boost::beast::iequals(host.substr(0, name.size()), name) &&
        host.substr(name.size()) == p)
      return true;
  }
  return false;
}

// Both sides are hashed first, so neither the content nor the length of the
// secret shows in how long a refusal takes.
bool constant_time_equal(std::string_view a, std::string_view b) {
  unsigned char da[EVP_MAX_MD_SIZE], db[EVP_MAX_MD_SIZE];
  unsigned int na = 0, nb = 0;
  // A failed digest counts as unequal, so an error in OpenSSL leads to a refusal.
  if (EVP_Digest(a.data(), a.size(), da, &na, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(b.data(), b.size(), db, &nb, EVP_sha256(), nullptr) != 1)
    return false;
  return na == nb && CRYPTO_memcmp(da, db, na) == 0;
}

// A request target in parts, with path segments and query values decoded. ok turns false when one
// of them cannot be decoded; that part is left out, so the rest is incomplete and handle answers
// 400 without routing it.
struct Target {
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
  bool ok = true;
};

// The path is cut at slashes before it is decoded, so an encoded slash stays inside its segment:
// "/proxies/a%2Fb" gives "proxies" and "a/b". Empty segments are dropped, which makes "//proxies/"
// the same as "/proxies".
Target split_target(std::string_view target) {
  Target t;
  const auto q = target.find('?');
  auto path = target.substr(0, q);
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const auto slash = path.find('/');
    auto decoded = percent_decode(path.substr(0, slash));
    if (!decoded) t.ok = false; else t.segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  if (q != std::string_view::npos) {
    auto query = target.substr(q + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      auto pair = query.substr(0, amp);
      const auto eq = pair.find('=');
      // The key is kept as sent, without decoding. A pair without "=" gets an empty value, so
      // "a&b=1" gives a as "" and b as "1".
      std::string key(pair.substr(0, eq));
      std::string raw = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
      // This must happen before percent-decoding: afterwards a real plus sign, sent as %2B, would
      // become a space too.
      for (auto& c : raw) if (c == '+') c = ' ';
      auto value = percent_decode(raw);
      if (!value) t.ok = false; else t.query.emplace_back(std::move(key), std::move(*value));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return t;
}

// When a key is repeated the first value counts: "level=info&level=debug" gives info.
std::optional<std::string> query_value(const Target& t, std::string_view key) {
  for (const auto& [k, v] : t.query)
    if (k == key) return v;
  return std::nullopt;
}

// An empty body reads as an object without fields, not as a syntax error. The false argument makes
// parse report bad JSON through is_discarded instead of throwing. Valid JSON may still be a list
// or a number, so callers check for an object themselves.
std::optional<json> parse_body(const Request& request) {
  if (request.body().empty()) return json::object();
  auto parsed = json::parse(request.body(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// One request on its way through the table: the path's {name} values in order.
struct Call {
  // These are references: handle keeps the Target in its own coroutine frame until the handler has
  // finished, and its caller owns the other two.
  EngineControl& control;
  const Request& request;
  const Target& target;
  std::vector<std::string> params;
};

Reply reply(Response r) { return Reply{std::move(r), Stream::none}; }

Reply json_reply(const Call& c, const ordered_json& body) { return reply(json_response(c.request, http::status::ok, body)); }

// prepare_payload is left out, so no Content-Length promises a size that a stream cannot know in
// advance. The level differs from info only when logs passes the one asked for.
Reply stream_reply(const Call& c, Stream kind, LogLevel level = LogLevel::info) {
  auto r = make_response(c.request, http::status::ok);
  r.set(http::field::content_type, "application/json");
  return Reply{std::move(r), kind, level};
}

Reply not_found(const Call& c, std::string text = "not found") {
  return reply(message(c.request, http::status::not_found, std::move(text)));
}

// 204, 404 with missing, or 400 with the error: a refresh's result.
Reply refreshed(const Call& c, const std::optional<std::string>& result, std::string missing) {
  // result has three states: no value for an unknown name, a non-empty text for an error and an
  // empty text for success. The order matters, as the text can be read only once a value is known
  // to be there.
  if (!result) return not_found(c, std::move(missing));
  if (!result->empty()) return reply(message(c.request, http::status::bad_request, *result));
  return reply(no_content(c.request));
}

asio::awaitable<Reply> hello(Call& c) { co_return json_reply(c, {{"hello", "clash"}}); }

asio::awaitable<Reply> version(Call& c) { co_return json_reply(c, {{"version", engine_version}, {"premium", false}}); }

asio::awaitable<Reply> get_configs(Call& c) { co_return json_reply(c, c.control.configs()); }

// A non-empty path wins over payload, while an empty one falls through to it, so {"path": "",
// "payload": "..."} loads the payload. The text is parsed completely before reload is called, so a
// profile that fails to parse leaves the engine untouched.
asio::awaitable<Reply> put_configs(Call& c) {
  const auto& request = c.request;
  auto body = parse_body(request);
  if (!body || !body->is_object()) co_return reply(message(request, http::status::bad_request, "body must be a JSON object"));
  ProfileParseResult parsed;
  if (auto path = body->find("path"); path != body->end() && path->is_string() && !path->get<std::string>().empty()) {
    // Any local program may reach the controller: it must not make the engine read files it could not.
    const auto file = inside_dir(c.control.home_dir(), path->get<std::string>());
    if (!file)
      co_return reply(message(request, http::status::forbidden,
                              "the profile must be a file inside the engine's home directory"));
    parsed = load_profile_file(*file);
  } else if (auto payload = body->find("payload"); payload != body->end() && payload->is_string()) {
    parsed = parse_profile(payload->get<std::string>());
  } else {
    co_return reply(message(request, http::status::bad_request, "body needs \"path\" or \"payload\""));
  }
  if (!parsed.profile) co_return reply(message(request, http::status::bad_request, parsed.error));
  // An empty text from reload means success; patch_configs follows the same convention.
  if (auto error = c.control.reload(*parsed.profile); !error.empty())
    co_return reply(message(request, http::status::bad_request, error));
  co_return reply(no_content(request));
}

asio::awaitable<Reply> patch_configs(Call& c) {
  auto body = parse_body(c.request);
  if (!body || !body->is_object()) co_return reply(message(c.request, http::status::bad_request, "body must be a JSON object"));
  if (auto error = c.control.patch_configs(*body); !error.empty())
    co_return reply(message(c.request, http::status::bad_request, error));
  co_return reply(no_content(c.request));
}

asio::awaitable<Reply> get_proxies(Call& c) { co_return json_reply(c, proxies_json(c.control)); }

asio::awaitable<Reply> get_proxy(Call& c) {
  auto p = proxy_json(c.control, c.params[0]);
  if (!p) co_return not_found(c, "proxy not found");
  co_return json_reply(c, *p);
}

// The path names the group and the body the member to pick, as in PUT /proxies/Auto with {"name":
// "HK"}. The object check has to come before the lookups by key, since [] with a key throws on a
// list or a number.
asio::awaitable<Reply> select_proxy(Call& c) {
  const auto& request = c.request;
  auto body = parse_body(request);
  if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string())
    co_return reply(message(request, http::status::bad_request, "body needs \"name\""));
  switch (c.control.select(c.params[0], (*body)["name"].get<std::string>())) {
    case SelectResult::ok: break;
    case SelectResult::no_such_group: co_return not_found(c, "proxy not found");
    case SelectResult::not_selectable:
      co_return reply(message(request, http::status::bad_request, "must be a select group"));
    case SelectResult::no_such_member:
      co_return reply(message(request, http::status::bad_request, "proxy not in the group"));
  }
  co_return reply(no_content(request));
}

struct DelayQuery {
  std::string url;
  std::chrono::milliseconds timeout{0};
};

// The url and timeout of a delay request, or the 400 that refuses them.
std::variant<DelayQuery, Response> delay_query(const Request& request, const Target& t) {
  const auto url = query_value(t, "url").value_or("");
  const auto timeout_text = query_value(t, "timeout").value_or("5000");
  int timeout = 0;
  // The whole text must be a number: "5000ms" stops at the "m" and is refused, as are 0 and 60001.
  // Without a timeout in the query, 5000 applies.
  auto [p, ec] = std::from_chars(timeout_text.data(), timeout_text.data() + timeout_text.size(), timeout);
  if (ec != std::errc{} || p != timeout_text.data() + timeout_text.size() || timeout <= 0 || timeout > 60000)
    return message(request, http::status::bad_request, "timeout must be 1 to 60000 milliseconds");
  if (!parse_test_url(url)) return message(request, http::status::bad_request, "url must be an http(s) URL");
  return DelayQuery{url, std::chrono::milliseconds(timeout)};
}

// Bridges the callback of test_delay to this coroutine through a channel: the callback puts the
// delay in and the coroutine waits to take it out.
asio::awaitable<Reply> proxy_delay(Call& c) {
  auto query = delay_query(c.request, c.target);
  if (auto* refusal = std::get_if<Response>(&query)) co_return reply(std::move(*refusal));
  const auto& [url, timeout] = std::get<DelayQuery>(query);
  const auto& name = c.params[0];
  if (!c.control.proxy(name)) co_return not_found(c, "proxy not found");

  using Channel = asio::experimental::channel<void(boost::system::error_code, int)>;
  // Room for one value lets the callback deliver even if it runs before async_receive starts; with
  // no buffer, try_send would fail then and the wait would not end. The callback shares ownership,
  // so the channel still exists if the result arrives after this coroutine is gone.
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  c.control.test_delay(name, url, timeout, [channel](int d) { channel->try_send(boost::system::error_code{}, d); });
  // as_tuple hands an error back as a value instead of throwing. A failed receive then becomes -1
  // and gets the same 504 as a test that reported a negative delay.
  auto [rec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (rec) result = -1;
  if (result < 0) co_return reply(message(c.request, http::status::gateway_timeout, "Timeout"));
  co_return json_reply(c, ordered_json{{"delay", result}});
}

asio::awaitable<Reply> get_groups(Call& c) { co_return json_reply(c, groups_json(c.control)); }

asio::awaitable<Reply> get_group(Call& c) {
  auto g = group_json(c.control, c.params[0]);
  if (!g) co_return not_found(c, "group not found");
  co_return json_reply(c, *g);
}

asio::awaitable<Reply> group_delay(Call& c) {
  auto query = delay_query(c.request, c.target);
  if (auto* refusal = std::get_if<Response>(&query)) co_return reply(std::move(*refusal));
  auto& [url, timeout] = std::get<DelayQuery>(query);
  auto delays = co_await c.control.test_group_delay(c.params[0], std::move(url), timeout);
  if (!delays) co_return not_found(c, "group not found");
  // Starting from an object makes an empty result go out as {}; a default-constructed value would
  // be sent as null.
  ordered_json out = ordered_json::object();
  for (const auto& [member, d] : *delays) out[member] = d;
  co_return json_reply(c, out);
}

asio::awaitable<Reply> get_rule_providers(Call& c) { co_return json_reply(c, rule_providers_json(c.control)); }

asio::awaitable<Reply> refresh_rule_provider(Call& c) {
  co_return refreshed(c, c.control.refresh_rule_provider(c.params[0]), "rule provider not found");
}

asio::awaitable<Reply> get_proxy_providers(Call& c) { co_return json_reply(c, providers_json(c.control)); }

asio::awaitable<Reply> get_proxy_provider(Call& c) {
  auto p = provider_json(c.control, c.params[0]);
  if (!p) co_return not_found(c, "proxy provider not found");
  co_return json_reply(c, *p);
}

asio::awaitable<Reply> refresh_proxy_provider(Call& c) {
  co_return refreshed(c, c.control.refresh_proxy_provider(c.params[0]), "proxy provider not found");
}

asio::awaitable<Reply> check_proxy_provider(Call& c) {
  // Awaited before the test: GCC 12 builds this co_await inside the condition into a trap.
  const bool known = co_await c.control.check_proxy_provider(c.params[0]);
  if (!known) co_return not_found(c, "proxy provider not found");
  co_return reply(no_content(c.request));
}

asio::awaitable<Reply> flush_fake_ips(Call& c) {
  c.control.flush_fake_ips();  // without fake-IP there is nothing to forget
  co_return reply(no_content(c.request));
}

asio::awaitable<Reply> dns_query(Call& c) {
  const auto& request = c.request;
  const auto name = query_value(c.target, "name").value_or("");
  auto type = query_value(c.target, "type").value_or("A");
  // toupper is undefined for negative values, and a plain char may be negative, hence the unsigned
  // char parameter.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char ch) { return std::toupper(ch); });
  if (name.empty() || name.size() > 253) co_return reply(message(request, http::status::bad_request, "name must be a host name"));
  if (type != "A" && type != "AAAA") co_return reply(message(request, http::status::bad_request, "type must be A or AAAA"));
  const bool v6 = type == "AAAA";
  const int code = v6 ? 28 : 1;
  const auto addresses = co_await c.control.resolve(name);
  // The reply writes the name with exactly one added dot or none: "example.com" and "example.com."
  // both come out as "example.com.".
  const std::string fqdn = name.ends_with('.') ? name : name + ".";
  ordered_json answer = ordered_json::array();
  // Only addresses of the family asked for are listed, while Status looks at all of them. A name
  // with just IPv4 addresses, asked for AAAA, thus gives Status 0 without an Answer: the name
  // exists but has no such record.
  for (const auto& a : addresses) {
    if (a.is_v6() != v6) continue;
    answer.push_back({{"name", fqdn}, {"type", code}, {"TTL", 0}, {"data", a.to_string()}});
  }
  ordered_json out;
  out["Status"] = addresses.empty() ? 3 : 0;  // NXDOMAIN when the name resolves to nothing at all
  out["Question"] = ordered_json::array({{{"name", fqdn}, {"type", code}, {"Class", 1}}});
  if (!answer.empty()) out["Answer"] = std::move(answer);
  co_return json_reply(c, out);
}

asio::awaitable<Reply> traffic(Call& c) { co_return stream_reply(c, Stream::traffic); }

asio::awaitable<Reply> memory(Call& c) { co_return stream_reply(c, Stream::memory); }

// A missing level means info. silent is a level the parser can return, but it is refused here like
// an unknown name.
asio::awaitable<Reply> logs(Call& c) {
  const auto level = parse_log_level(query_value(c.target, "level").value_or("info"));
  if (!level || *level == LogLevel::silent)
    co_return reply(message(c.request, http::status::bad_request, "level must be error, warning, info or debug"));
  co_return stream_reply(c, Stream::logs, *level);
}

// One path serves two kinds of client: a WebSocket upgrade gets a running stream, a plain GET one
// snapshot as JSON.
asio::awaitable<Reply> get_connections(Call& c) {
  if (boost::beast::websocket::is_upgrade(c.request)) co_return stream_reply(c, Stream::connections);
  co_return json_reply(c, connections_json(c.control.connections()));
}

asio::awaitable<Reply> close_connections(Call& c) {
  c.control.connections().close_all();
  co_return reply(no_content(c.request));
}

asio::awaitable<Reply> close_connection(Call& c) {
  if (!c.control.connections().close(c.params[0])) co_return not_found(c, "connection not found");
  co_return reply(no_content(c.request));
}

asio::awaitable<Reply> get_rules(Call& c) { co_return json_reply(c, rules_json(c.control)); }

asio::awaitable<Reply> static_ui(Call& c) {
  const auto& request = c.request;
  const auto target = request.target();
  // This looks at the raw target because the split segments are the same for "/ui" and "/ui/". The
  // redirect matters for relative links: on a page at "/ui", "app.js" would resolve to "/app.js"
  // and miss the folder.
  if (target == "/ui" || target.starts_with("/ui?")) {
    auto r = make_response(request, http::status::moved_permanently);
    r.set(http::field::location, "/ui/");
    r.prepare_payload();
    co_return reply(std::move(r));
  }
  const auto setting = c.control.external_ui();
  if (setting.empty()) co_return reply(message(request, http::status::not_found, "no external-ui folder in the profile"));
  std::error_code ec;
  const auto folder = inside_dir(c.control.home_dir(), setting);
  // With the error_code overload a missing folder gives false and so a 404, where the other
  // overload could throw.
  if (!folder || !std::filesystem::is_directory(*folder, ec))
    co_return reply(message(request, http::status::not_found,
                            "the external-ui folder must be a folder inside the engine's home directory"));
  const auto& s = c.target.segments;
  // The route has matched, so the first segment is "ui" and can be skipped: "/ui/js/app.js" passes
  // on "js" and "app.js".
  co_return reply(serve_static(request, *folder, std::vector<std::string>(s.begin() + 1, s.end())));
}

// {name} matches one path segment, a final * any number of them.
struct Route {
  http::verb method;
  std::string_view pattern;
  asio::awaitable<Reply> (*handler)(Call&);
};

// handle takes the first entry whose path and method both fit, so one path may appear once for
// each method. Handlers that read params[0] rely on a {name} or {id} part in their pattern; a
// change to one needs a look at the other.
constexpr Route routes[] = {
    {http::verb::get, "/", hello},
    {http::verb::get, "/version", version},
    {http::verb::get, "/configs", get_configs},
    {http::verb::patch, "/configs", patch_configs},
    {http::verb::put, "/configs", put_configs},
    {http::verb::get, "/proxies", get_proxies},
    {http::verb::get, "/proxies/{name}", get_proxy},
    {http::verb::put, "/proxies/{name}", select_proxy},
    {http::verb::get, "/proxies/{name}/delay", proxy_delay},
    {http::verb::get, "/group", get_groups},
    {http::verb::get, "/group/{name}", get_group},
    {http::verb::get, "/group/{name}/delay", group_delay},
    {http::verb::get, "/traffic", traffic},
    {http::verb::get, "/memory", memory},
    {http::verb::get, "/logs", logs},
    {http::verb::get, "/connections", get_connections},
    {http::verb::delete_, "/connections", close_connections},
    {http::verb::delete_, "/connections/{id}", close_connection},
    {http::verb::get, "/rules", get_rules},
    {http::verb::get, "/providers/rules", get_rule_providers},
    {http::verb::put, "/providers/rules/{name}", refresh_rule_provider},
    {http::verb::get, "/providers/proxies", get_proxy_providers},
    {http::verb::get, "/providers/proxies/{name}", get_proxy_provider},
    {http::verb::put, "/providers/proxies/{name}", refresh_proxy_provider},
    {http::verb::get, "/providers/proxies/{name}/healthcheck", check_proxy_provider},
    {http::verb::post, "/cache/fakeip/flush", flush_fake_ips},
    {http::verb::get, "/dns/query", dns_query},
    {http::verb::get, "/ui/*", static_ui},
};

// The path's {name} values when it fits the pattern.
std::optional<std::vector<std::string>> match(std::string_view pattern, const std::vector<std::string>& segments) {
  std::vector<std::string> params;
  std::size_t i = 0;
  // Drops the leading slash. For "/" nothing is left, the loop is skipped and only a target
  // without segments fits.
  pattern.remove_prefix(1);
  while (!pattern.empty()) {
    const auto slash = pattern.find('/');
    const auto part = pattern.substr(0, slash);
    if (part == "*") return params;
    if (i == segments.size()) return std::nullopt;
    if (part.starts_with('{')) {
      // The captured value is the decoded segment; the word between the braces is not used.
      // "/proxies/{name}" against "proxies", "HK" gives "HK".
      params.push_back(segments[i]);
    } else if (part != segments[i]) {
      return std::nullopt;
    }
    ++i;
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  // Segments left over mean the target is longer than the pattern, so "/version/x" does not fit
  // "/version".
  if (i != segments.size()) return std::nullopt;
  return params;
}

// An origin counts as the controller's own only with plain http, a loopback name and the
// controller's port. An https page, another port or the origin "null" is foreign.
bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view scheme = "http://";
  return origin.size() > scheme.size() && boost::beast::iequals(origin.substr(0, scheme.size()), scheme) &&
         is_loopback_host(origin.substr(scheme.size()), port);
}

bool is_ui(const Target& t) { return !t.segments.empty() && t.segments[0] == "ui"; }

}  // namespace

Response error_response(const Request& request, http::status status, std::string text) {
  return json_response(request, status, ordered_json{{"message", std::move(text)}});
}

// Gives no value when a "%" lacks two hex digits after it: "%41" becomes "A", while "%4" and "%zz"
// fail. A "+" stays as it is, since it stands for a space only in a query, where split_target
// replaces it beforehand.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
    // from_chars may stop after one digit, as in "%4g", so the end position is checked as well as
    // the error.
    if (ec != std::errc{} || p != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

// Gives the refusal to send, or no value when the request may go on to handle. The order of the
// checks matters: Host applies to every request, even to the dashboard's files and to preflights,
// and the secret is asked for only after the cases that do without it.
std::optional<Response> check_access(const Request& request, std::string_view secret, std::uint16_t port) {
  const auto host = request[http::field::host];
  // A DNS-rebound name would reach us with a foreign Host.
  if (!is_loopback_host(std::string_view(host.data(), host.size()), port))
    return message(request, http::status::forbidden, "Host not allowed");
  const auto t = split_target(request.target());
  const auto origin_field = request[http::field::origin];
  const std::string_view origin(origin_field.data(), origin_field.size());
  // operator[] gives an empty text both for a missing Origin and for an empty one, so find tells
  // them apart. A missing Origin is not foreign, but an empty one is.
  const bool has_origin = request.find(http::field::origin) != request.end();
  const bool foreign_origin = has_origin && !is_own_origin(origin, port);
  if (is_ui(t)) {
    // The dashboard's files hold no secret; only its own pages may read them.
    if (foreign_origin) return message(request, http::status::forbidden, "Origin not allowed");
    return std::nullopt;
  }
  if (secret.empty()) {
    // Without a secret any web page could drive the proxy through the browser.
    if (foreign_origin) return message(request, http::status::forbidden, "browser requests need a secret");
    return std::nullopt;
  }
  // Browsers send a preflight without the Authorization header, so asking for the secret here
  // would block cross-origin dashboards altogether. handle answers OPTIONS without running a
  // route.
  if (request.method() == http::verb::options && has_origin) return std::nullopt;  // CORS preflight
  const auto auth = request[http::field::authorization];
  const std::string_view value(auth.data(), auth.size());
  constexpr std::string_view bearer = "Bearer ";
  // The word Bearer may be in any case, but the secret after it must match exactly. The size check
  // requires at least one character of it.
  bool granted = value.size() > bearer.size() && boost::beast::iequals(value.substr(0, bearer.size()), bearer) &&
                 constant_time_equal(value.substr(bearer.size()), secret);
  // Browsers cannot set headers on a WebSocket: dashboards send the secret in the query.
  if (const auto token = query_value(t, "token"); !granted && token && !token->empty())
    granted = constant_time_equal(*token, secret);
  if (!granted) {
    auto r = message(request, http::status::unauthorized, "Unauthorized");
    // Without these headers the browser would hide the 401 from a dashboard's script, which could
    // not tell a wrong secret from a lost connection.
    add_cors(request, secret, r);
    return r;
  }
  return std::nullopt;
}

// Leaves the response alone when no secret is set and for the dashboard's files, the two cases in
// which check_access turns foreign origins away. With a secret set, the caller's own Origin is
// sent back as the allowed one.
void add_cors(const Request& request, std::string_view secret, Response& response) {
  if (secret.empty() || is_ui(split_target(request.target()))) return;
  const auto origin = request[http::field::origin];
  if (origin.empty()) return;
  response.set(http::field::access_control_allow_origin, origin);
  // The allowed origin differs from request to request, so a cache must not reuse one origin's
  // response for another.
  response.set(http::field::vary, "Origin");
  response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  response.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE");
}

// Builds the text of one message from the engine's state at the time of the call. Logs give an
// empty text here, because their lines are put into JSON one at a time by log_message.
std::string stream_message(EngineControl& engine, Stream stream) {
  switch (stream) {
    case Stream::traffic: {
      const auto rate = engine.traffic();
      return json{{"up", rate.up}, {"down", rate.down}}.dump();
    }
    case Stream::memory: {
      // Resident pages, from the second field of statm.
      std::ifstream statm("/proc/self/statm");
      // If statm cannot be read these stay 0 and the message reports 0. The file counts pages, so
      // 2,000 resident pages of 4,096 bytes are reported as 8,192,000 bytes.
      unsigned long long pages = 0, resident = 0;
      statm >> pages >> resident;
      const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
      return ordered_json{{"inuse", resident * page}, {"oslimit", 0}}.dump();
    }
    case Stream::connections:
      return connections_json(engine.connections()).dump(-1, ' ', false, json::error_handler_t::replace);
    case Stream::logs:
    case Stream::none:
      break;
  }
  return {};
}

std::string log_message(LogLevel level, std::string_view line) {
  return ordered_json{{"type", log_level_name(level)}, {"payload", line}}.dump(-1, ' ', false,
                                                                                 json::error_handler_t::replace);
}

// Both references are used across co_await, so the caller must keep the engine and the request
// alive until the reply is there.
asio::awaitable<Reply> handle(EngineControl& control, const Request& request) {
  const auto t = split_target(request.target());
  if (!t.ok) co_return reply(message(request, http::status::bad_request, "malformed path"));
  // No route lists OPTIONS, so without this line a preflight to a known path would end in 405.
  if (request.method() == http::verb::options) co_return reply(no_content(request));
  bool known_path = false;
  for (const auto& route : routes) {
    auto params = match(route.pattern, t.segments);
    if (!params) continue;
    // Remembers that the path exists even if the method does not fit: POST /version ends in 405,
    // an unknown path in 404.
    known_path = true;
    if (route.method != request.method()) continue;
    Call call{control, request, t, std::move(*params)};
    // The handler is awaited here because its Call and the Target live in this frame and must last
    // until it finishes.
    co_return co_await route.handler(call);
  }
  if (!known_path) co_return reply(message(request, http::status::not_found, "not found"));
  co_return reply(message(request, http::status::method_not_allowed, "method not allowed"));
}

}  // namespace clash::controller

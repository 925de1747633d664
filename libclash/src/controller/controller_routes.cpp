#include "controller/controller_routes.hpp"

#include "controller/static_ui.hpp"

#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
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

Response make_response(const Request& request, http::status status) {
  Response r{status, request.version()};
  r.set(http::field::server, "tavro-clash");
  r.keep_alive(request.keep_alive());
  return r;
}

Response json_response(const Request& request, http::status status, const ordered_json& body) {
  auto r = make_response(request, status);
  r.set(http::field::content_type, "application/json");
  r.body() = body.dump(-1, ' ', false, json::error_handler_t::replace);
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
  if (EVP_Digest(a.data(), a.size(), da, &na, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(b.data(), b.size(), db, &nb, EVP_sha256(), nullptr) != 1)
    return false;
  return na == nb && CRYPTO_memcmp(da, db, na) == 0;
}

struct Target {
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
  bool ok = true;
};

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
      std::string key(pair.substr(0, eq));
      std::string raw = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
      for (auto& c : raw) if (c == '+') c = ' ';
      auto value = percent_decode(raw);
      if (!value) t.ok = false; else t.query.emplace_back(std::move(key), std::move(*value));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return t;
}

std::optional<std::string> query_value(const Target& t, std::string_view key) {
  for (const auto& [k, v] : t.query)
    if (k == key) return v;
  return std::nullopt;
}

std::optional<json> parse_body(const Request& request) {
  if (request.body().empty()) return json::object();
  auto parsed = json::parse(request.body(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

Response put_configs(Engine& engine, const Request& request) {
  auto body = parse_body(request);
  if (!body || !body->is_object()) return message(request, http::status::bad_request, "body must be a JSON object");
  ProfileParseResult parsed;
  if (auto path = body->find("path"); path != body->end() && path->is_string() && !path->get<std::string>().empty()) {
    // Any local program may reach the controller: it must not make the engine read files it could not.
    const auto file = inside_dir(engine.home_dir(), path->get<std::string>());
    if (!file) return message(request, http::status::forbidden, "the profile must be a file inside the engine's home directory");
    parsed = load_profile_file(*file);
  } else if (auto payload = body->find("payload"); payload != body->end() && payload->is_string()) {
    parsed = parse_profile(payload->get<std::string>());
  } else {
    return message(request, http::status::bad_request, "body needs \"path\" or \"payload\"");
  }
  if (!parsed.profile) return message(request, http::status::bad_request, parsed.error);
  if (auto error = engine.reload(*parsed.profile); !error.empty())
    return message(request, http::status::bad_request, error);
  return no_content(request);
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
  auto [p, ec] = std::from_chars(timeout_text.data(), timeout_text.data() + timeout_text.size(), timeout);
  if (ec != std::errc{} || p != timeout_text.data() + timeout_text.size() || timeout <= 0 || timeout > 60000)
    return message(request, http::status::bad_request, "timeout must be 1 to 60000 milliseconds");
  if (!parse_test_url(url)) return message(request, http::status::bad_request, "url must be an http(s) URL");
  return DelayQuery{url, std::chrono::milliseconds(timeout)};
}

asio::awaitable<Response> delay(Engine& engine, const Request& request, const std::string& name, const Target& t) {
  auto query = delay_query(request, t);
  if (auto* refusal = std::get_if<Response>(&query)) co_return std::move(*refusal);
  const auto& [url, timeout] = std::get<DelayQuery>(query);
  if (!engine.proxy_json(name)) co_return message(request, http::status::not_found, "proxy not found");

  using Channel = asio::experimental::channel<void(boost::system::error_code, int)>;
  auto channel = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  engine.test_delay(name, url, timeout, [channel](int d) {
    channel->try_send(boost::system::error_code{}, d);
  });
  auto [rec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (rec) result = -1;
  if (result < 0) co_return message(request, http::status::gateway_timeout, "Timeout");
  co_return json_response(request, http::status::ok, ordered_json{{"delay", result}});
}

asio::awaitable<Response> group_delay(Engine& engine, const Request& request, const std::string& name, const Target& t) {
  auto query = delay_query(request, t);
  if (auto* refusal = std::get_if<Response>(&query)) co_return std::move(*refusal);
  auto& [url, timeout] = std::get<DelayQuery>(query);
  auto delays = co_await engine.test_group_delay(name, std::move(url), timeout);
  if (!delays) co_return message(request, http::status::not_found, "group not found");
  ordered_json out = ordered_json::object();
  for (const auto& [member, d] : *delays) out[member] = d;
  co_return json_response(request, http::status::ok, out);
}

asio::awaitable<Response> dns_query(Engine& engine, const Request& request, const Target& t) {
  const auto name = query_value(t, "name").value_or("");
  auto type = query_value(t, "type").value_or("A");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  if (name.empty() || name.size() > 253) co_return message(request, http::status::bad_request, "name must be a host name");
  if (type != "A" && type != "AAAA") co_return message(request, http::status::bad_request, "type must be A or AAAA");
  const bool v6 = type == "AAAA";
  const int code = v6 ? 28 : 1;
  const auto addresses = co_await engine.resolve(name);
  const std::string fqdn = name.ends_with('.') ? name : name + ".";
  ordered_json answer = ordered_json::array();
  for (const auto& a : addresses) {
    if (a.is_v6() != v6) continue;
    answer.push_back({{"name", fqdn}, {"type", code}, {"TTL", 0}, {"data", a.to_string()}});
  }
  ordered_json out;
  out["Status"] = addresses.empty() ? 3 : 0;  // NXDOMAIN when the name resolves to nothing at all
  out["Question"] = ordered_json::array({{{"name", fqdn}, {"type", code}, {"Class", 1}}});
  if (!answer.empty()) out["Answer"] = std::move(answer);
  co_return json_response(request, http::status::ok, out);
}

Response static_ui(Engine& engine, const Request& request, const Target& t) {
  const auto target = request.target();
  if (target == "/ui" || target.starts_with("/ui?")) {
    auto r = make_response(request, http::status::moved_permanently);
    r.set(http::field::location, "/ui/");
    r.prepare_payload();
    return r;
  }
  const auto setting = engine.external_ui();
  if (setting.empty()) return message(request, http::status::not_found, "no external-ui folder in the profile");
  std::error_code ec;
  const auto folder = inside_dir(engine.home_dir(), setting);
  if (!folder || !std::filesystem::is_directory(*folder, ec))
    return message(request, http::status::not_found, "the external-ui folder must be a folder inside the engine's home directory");
  return serve_static(request, *folder, std::vector<std::string>(t.segments.begin() + 1, t.segments.end()));
}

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
    if (ec != std::errc{} || p != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

std::optional<Response> check_access(const Request& request, std::string_view secret, std::uint16_t port) {
  const auto host = request[http::field::host];
  // A DNS-rebound name would reach us with a foreign Host.
  if (!is_loopback_host(std::string_view(host.data(), host.size()), port))
    return message(request, http::status::forbidden, "Host not allowed");
  const auto t = split_target(request.target());
  const auto origin_field = request[http::field::origin];
  const std::string_view origin(origin_field.data(), origin_field.size());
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
  if (request.method() == http::verb::options && has_origin) return std::nullopt;  // CORS preflight
  const auto auth = request[http::field::authorization];
  const std::string_view value(auth.data(), auth.size());
  constexpr std::string_view bearer = "Bearer ";
  bool granted = value.size() > bearer.size() && boost::beast::iequals(value.substr(0, bearer.size()), bearer) &&
                 constant_time_equal(value.substr(bearer.size()), secret);
  // Browsers cannot set headers on a WebSocket: dashboards send the secret in the query.
  if (const auto token = query_value(t, "token"); !granted && token && !token->empty())
    granted = constant_time_equal(*token, secret);
  if (!granted) {
    auto r = message(request, http::status::unauthorized, "Unauthorized");
    add_cors(request, secret, r);
    return r;
  }
  return std::nullopt;
}

void add_cors(const Request& request, std::string_view secret, Response& response) {
  if (secret.empty() || is_ui(split_target(request.target()))) return;
  const auto origin = request[http::field::origin];
  if (origin.empty()) return;
  response.set(http::field::access_control_allow_origin, origin);
  response.set(http::field::vary, "Origin");
  response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
  response.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE");
}

std::string stream_message(Engine& engine, Stream stream) {
  switch (stream) {
    case Stream::traffic: {
      const auto rate = engine.traffic();
      return json{{"up", rate.up}, {"down", rate.down}}.dump();
    }
    case Stream::memory: {
      // Resident pages, from the second field of statm.
      std::ifstream statm("/proc/self/statm");
      unsigned long long pages = 0, resident = 0;
      statm >> pages >> resident;
      const auto page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
      return ordered_json{{"inuse", resident * page}, {"oslimit", 0}}.dump();
    }
    case Stream::connections:
      return engine.connections().to_json().dump(-1, ' ', false, json::error_handler_t::replace);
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

asio::awaitable<Reply> handle(Engine& engine, const Request& request) {
  const auto t = split_target(request.target());
  const auto method = request.method();
  const auto& s = t.segments;
  auto reply = [](Response r) { return Reply{std::move(r), Stream::none}; };
  auto stream = [&](Stream kind, LogLevel level = LogLevel::info) {
    auto r = make_response(request, http::status::ok);
    r.set(http::field::content_type, "application/json");
    return Reply{std::move(r), kind, level};
  };
  auto not_found = [&](std::string text = "not found") {
    return reply(message(request, http::status::not_found, std::move(text)));
  };
  if (!t.ok) co_return reply(message(request, http::status::bad_request, "malformed path"));

  if (method == http::verb::options) co_return reply(no_content(request));
  if (s.empty()) {
    if (method == http::verb::get) co_return reply(json_response(request, http::status::ok, {{"hello", "clash"}}));
  } else if (s[0] == "ui") {
    if (method == http::verb::get) co_return reply(static_ui(engine, request, t));
  } else if (s[0] == "version" && s.size() == 1) {
    if (method == http::verb::get)
      co_return reply(json_response(request, http::status::ok, {{"version", engine_version}, {"premium", false}}));
  } else if (s[0] == "configs" && s.size() == 1) {
    if (method == http::verb::get) co_return reply(json_response(request, http::status::ok, engine.configs()));
    if (method == http::verb::put) co_return reply(put_configs(engine, request));
    if (method == http::verb::patch) {
      auto body = parse_body(request);
      if (!body || !body->is_object()) co_return reply(message(request, http::status::bad_request, "body must be a JSON object"));
      if (auto error = engine.patch_configs(*body); !error.empty())
        co_return reply(message(request, http::status::bad_request, error));
      co_return reply(no_content(request));
    }
  } else if (s[0] == "proxies") {
    if (s.size() > 3 || (s.size() == 3 && s[2] != "delay")) co_return not_found();
    if (s.size() == 1 && method == http::verb::get)
      co_return reply(json_response(request, http::status::ok, engine.proxies_json()));
    if (s.size() == 2 && method == http::verb::get) {
      auto p = engine.proxy_json(s[1]);
      if (!p) co_return not_found("proxy not found");
      co_return reply(json_response(request, http::status::ok, *p));
    }
    if (s.size() == 2 && method == http::verb::put) {
      auto body = parse_body(request);
      if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string())
        co_return reply(message(request, http::status::bad_request, "body needs \"name\""));
      switch (engine.select(s[1], (*body)["name"].get<std::string>())) {
        case Engine::SelectResult::ok: co_return reply(no_content(request));
        case Engine::SelectResult::no_such_group: co_return not_found("proxy not found");
        case Engine::SelectResult::not_selectable:
          co_return reply(message(request, http::status::bad_request, "must be a select group"));
        case Engine::SelectResult::no_such_member:
          co_return reply(message(request, http::status::bad_request, "proxy not in the group"));
      }
    }
    if (s.size() == 3 && s[2] == "delay" && method == http::verb::get)
      co_return reply(co_await delay(engine, request, s[1], t));
  } else if (s[0] == "group") {
    if (s.size() > 3 || (s.size() == 3 && s[2] != "delay")) co_return not_found();
    if (method == http::verb::get) {
      if (s.size() == 1) co_return reply(json_response(request, http::status::ok, engine.groups_json()));
      if (s.size() == 3) co_return reply(co_await group_delay(engine, request, s[1], t));
      auto g = engine.group_json(s[1]);
      if (!g) co_return not_found("group not found");
      co_return reply(json_response(request, http::status::ok, *g));
    }
  } else if (s[0] == "providers" && s.size() >= 2 && s[1] == "rules" && s.size() <= 3) {
    if (s.size() == 2 && method == http::verb::get)
      co_return reply(json_response(request, http::status::ok, engine.rule_providers_json()));
    if (s.size() == 3 && method == http::verb::put) {
      auto result = engine.refresh_rule_provider(s[2]);
      if (!result) co_return not_found("rule provider not found");
      if (!result->empty()) co_return reply(message(request, http::status::bad_request, *result));
      co_return reply(no_content(request));
    }
  } else if (s[0] == "providers" && s.size() >= 2 && s[1] == "proxies" && s.size() <= 4) {
    if (s.size() == 4 && s[3] != "healthcheck") co_return not_found();
    if (s.size() == 2 && method == http::verb::get)
      co_return reply(json_response(request, http::status::ok, engine.providers_json()));
    if (s.size() == 3 && method == http::verb::get) {
      auto p = engine.provider_json(s[2]);
      if (!p) co_return not_found("proxy provider not found");
      co_return reply(json_response(request, http::status::ok, *p));
    }
    if (s.size() == 3 && method == http::verb::put) {
      auto result = engine.refresh_proxy_provider(s[2]);
      if (!result) co_return not_found("proxy provider not found");
      if (!result->empty()) co_return reply(message(request, http::status::bad_request, *result));
      co_return reply(no_content(request));
    }
    if (s.size() == 4 && method == http::verb::get) {
      if (!co_await engine.check_proxy_provider(s[2])) co_return not_found("proxy provider not found");
      co_return reply(no_content(request));
    }
  } else if (s[0] == "cache" && s.size() == 3 && s[1] == "fakeip" && s[2] == "flush") {
    if (method == http::verb::post) {
      engine.flush_fake_ips();  // without fake-IP there is nothing to forget
      co_return reply(no_content(request));
    }
  } else if (s[0] == "dns" && s.size() == 2 && s[1] == "query") {
    if (method == http::verb::get) co_return reply(co_await dns_query(engine, request, t));
  } else if ((s[0] == "traffic" || s[0] == "memory") && s.size() == 1) {
    if (method == http::verb::get) co_return stream(s[0] == "traffic" ? Stream::traffic : Stream::memory);
  } else if (s[0] == "logs" && s.size() == 1) {
    if (method == http::verb::get) {
      const auto level = parse_log_level(query_value(t, "level").value_or("info"));
      if (!level || *level == LogLevel::silent)
        co_return reply(message(request, http::status::bad_request, "level must be error, warning, info or debug"));
      co_return stream(Stream::logs, *level);
    }
  } else if (s[0] == "connections") {
    if (s.size() > 2) co_return not_found();
    if (s.size() == 1 && method == http::verb::get) {
      if (boost::beast::websocket::is_upgrade(request)) co_return stream(Stream::connections);
      co_return reply(json_response(request, http::status::ok, engine.connections().to_json()));
    }
    if (s.size() == 1 && method == http::verb::delete_) {
      engine.connections().close_all();
      co_return reply(no_content(request));
    }
    if (s.size() == 2 && method == http::verb::delete_) {
      if (!engine.connections().close(s[1])) co_return not_found("connection not found");
      co_return reply(no_content(request));
    }
  } else if (s[0] == "rules" && s.size() == 1) {
    if (method == http::verb::get) co_return reply(json_response(request, http::status::ok, engine.rules_json()));
  } else {
    co_return not_found();
  }
  co_return reply(message(request, http::status::method_not_allowed, "method not allowed"));
}

}  // namespace clash::controller

#include "engine/engine.hpp"

#include "controller/controller_server.hpp"
#include "engine/connect_guard.hpp"
#include "engine/descriptor_limit.hpp"
#include "engine/error_funnel.hpp"
#include "group/latency_probe.hpp"
#include "group/checked_group.hpp"
#include "outbound/tls_stream.hpp"
#include "config/rule_set_loader.hpp"
#include "provider/proxy_provider_loader.hpp"
#include "route/geoip_database.hpp"
#include "route/geosite_fetch.hpp"
#include "route/geosite_loader.hpp"
#include "tun/tun_mode.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace clash {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
// Two per connection: room for some 30,000 at once.
constexpr std::uint64_t wanted_descriptors = 65536;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

std::string_view mode_name(Mode m) {
  switch (m) {
    case Mode::global: return "global";
    case Mode::direct: return "direct";
    default: return "rule";
  }
}

std::optional<Mode> parse_mode(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "rule") return Mode::rule;
  if (text == "global") return Mode::global;
  if (text == "direct") return Mode::direct;
  return std::nullopt;
}

// A port given as a number or a decimal text, 0 to 65535.
std::optional<std::uint16_t> port_value(const json& v) {
  long long n = -1;
  if (v.is_number_integer()) {
    n = v.get<long long>();
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
    n = std::stoll(s);
  }
  if (n < 0 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

std::optional<bool> bool_value(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "true") return true;
    if (s == "false") return false;
  }
  return std::nullopt;
}

std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

ordered_json proxy_entry(const Proxy& p) {
  ordered_json out;
  out["type"] = p.type_name();
  out["name"] = p.name();
  out["udp"] = false;
  ordered_json history = ordered_json::array();
  for (const auto& h : p.history()) history.push_back({{"time", iso_time(h.time)}, {"delay", std::max(h.delay, 0)}});
  out["history"] = std::move(history);
  if (const auto* g = dynamic_cast<const ProxyGroup*>(&p)) {
    out["now"] = g->now();
    ordered_json all = ordered_json::array();
    for (const auto& m : g->members()) all.push_back(m->name());
    out["all"] = std::move(all);
  }
  return out;
}

// Listed under its name so the user sees why it is missing; never selectable.
ordered_json unsupported_entry(const UnsupportedProxy& u) {
  ordered_json out;
  out["type"] = "Unsupported";
  out["name"] = u.name;
  out["udp"] = false;
  out["history"] = ordered_json::array();
  out["unsupported-type"] = u.type;
  out["reason"] = u.reason;
  if (!u.provider.empty()) out["provider"] = u.provider;
  return out;
}

// Calls the function once: with the result, or with -1 if the measuring
// coroutine is destroyed first (engine shutdown).
class DelayReply {
 public:
  explicit DelayReply(std::function<void(int)> done) : done_(std::move(done)) {}
  DelayReply(const DelayReply&) = delete;
  DelayReply& operator=(const DelayReply&) = delete;
  ~DelayReply() { send(-1); }
  void send(int delay) {
    if (done_) std::exchange(done_, nullptr)(delay);
  }

 private:
  std::function<void(int)> done_;
};

// The table keeps the proxy's group members alive while it is measured.
asio::awaitable<void> measure_for(std::shared_ptr<ProxyTable> /*table*/, std::shared_ptr<Proxy> proxy, std::string url,
                                  std::chrono::milliseconds timeout, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns, std::shared_ptr<DelayReply> reply) {
  int delay = -1;
  try {
    delay = co_await measure_delay(co_await asio::this_coro::executor, *proxy, std::move(url), timeout, tls, dns);
  } catch (const std::exception&) {
    delay = -1;
  }
  reply->send(delay);
}

asio::awaitable<void> health_loop(std::shared_ptr<ProxyTable> /*table*/, std::shared_ptr<CheckedGroup> group,
                                  std::shared_ptr<ProbeSlots> slots, std::shared_ptr<asio::ssl::context> tls,
                                  std::shared_ptr<DnsResolver> dns) {
  auto executor = co_await asio::this_coro::executor;
  const auto timeout = std::chrono::milliseconds(5000);
  const auto& settings = group->health_check();
  if (settings.url.empty()) co_return;
  co_await check_group(executor, *group, slots, timeout, tls, dns);
  if (settings.interval.count() <= 0) co_return;
  asio::steady_timer timer(executor);
  for (;;) {
    timer.expires_after(settings.interval);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    if (settings.lazy && !group->take_used()) continue;
    co_await check_group(executor, *group, slots, timeout, tls, dns);
  }
}

asio::awaitable<void> traffic_ticker(TrafficMeter& meter) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    next += std::chrono::seconds(1);
    timer.expires_at(next);
    auto [ec] = co_await timer.async_wait(use_tuple);
    if (ec) co_return;
    meter.tick();
  }
}

}  // namespace

std::string_view dashboard_rule_name(RuleType type) {
  switch (type) {
    case RuleType::domain: return "Domain";
    case RuleType::domain_suffix: return "DomainSuffix";
    case RuleType::domain_keyword: return "DomainKeyword";
    case RuleType::ip_cidr: return "IPCIDR";
    case RuleType::ip_cidr6: return "IPCIDR";
    case RuleType::src_ip_cidr: return "SrcIPCIDR";
    case RuleType::geoip: return "GeoIP";
    case RuleType::geosite: return "GeoSite";
    case RuleType::process_name: return "Process";
    case RuleType::process_path: return "ProcessPath";
    case RuleType::dst_port: return "DstPort";
    case RuleType::src_port: return "SrcPort";
    case RuleType::rule_set: return "RuleSet";
    case RuleType::match: return "Match";
  }
  return "Match";
}

Engine::Engine(EngineOptions options, const Profile& profile)
    : options_(std::move(options)),
      logger_(options_.home_dir.empty() ? std::filesystem::path() : options_.home_dir / "logs" / "core.log",
              profile.log_level),
      tls_(make_tls_client_context()),
      mode_(profile.mode),
      find_process_mode_(profile.find_process_mode),
      pool_(std::make_unique<IoPool>(options_.threads != 0 ? options_.threads : IoPool::default_workers(),
                                     [this](const std::string& what) {
                                       logger_.write(LogLevel::error, "engine task failed: " + what);
                                     })) {
  settings_.ports = {profile.port, profile.socks_port, profile.mixed_port};
  settings_.redir_port = profile.redir_port;
  settings_.tproxy_port = profile.tproxy_port;
  settings_.allow_lan = profile.allow_lan;
  settings_.bind_address = profile.bind_address;
  settings_.ipv6 = profile.ipv6;
  settings_.authentication = profile.authentication;
  settings_.secret = profile.secret;
  probe_slots_ = ProbeSlots::make(pool_->control().get_executor());
}

std::unique_ptr<Engine> Engine::start(EngineOptions options, const Profile& profile, std::string& error) {
  std::unique_ptr<Engine> engine(new Engine(std::move(options), profile));
  engine->logger_.write(LogLevel::info, "starting engine");
  if (const auto limit = raise_descriptor_limit(wanted_descriptors); limit < wanted_descriptors) {
    engine->logger_.write(LogLevel::warning, "open file limit is " + std::to_string(limit) +
                                                 ": at most about half as many connections at once");
  }
  if (!engine->options_.home_dir.empty()) {
    // Missing or unreadable: GEOIP rules then never match.
    std::string geoip_error;
    engine->geoip_ = GeoIpDatabase::open(engine->options_.home_dir / "Country.mmdb", geoip_error);
    if (!engine->geoip_) engine->logger_.write(LogLevel::warning, "no country data: " + geoip_error);
  }
  auto joined = engine->join_providers(profile);
  bool uses_site_lists = false;
  RuleSetPayloads payloads;
  auto table = engine->build_table(joined.profile, error, &uses_site_lists, &payloads);
  engine->note_rule_sets(payloads);
  if (!table) {
    engine->logger_.write(LogLevel::error, "profile refused: " + error);
    return nullptr;
  }
  for (const auto& w : table->warnings()) engine->logger_.write(LogLevel::warning, w);
  engine->table_ = table;
  engine->profile_ = std::make_shared<const Profile>(joined.profile);
  engine->given_profile_ = std::make_shared<const Profile>(profile);
  engine->providers_ = std::move(joined.providers);
  if (profile.tun.enable)
    engine->tun_ = std::make_unique<TunMode>(profile.tun, *engine->pool_, engine->sessions_, *engine,
                                             engine->logger_, [e = engine.get()] { return e->dns(); });
  engine->dns_ = engine->make_dns(profile);
  engine->pool_->start();
  if (engine->tun_) engine->tun_->start(profile);
  {
    std::lock_guard lock(engine->mutex_);
    const auto wanted = engine->settings_;
    engine->settings_.ports = {};
    error = engine->apply_listeners(wanted);
    if (!error.empty()) return nullptr;  // the destructor stops what did start
    if (engine->options_.controller_port != 0) {
      engine->controller_ =
          ControllerServer::open(*engine, engine->options_.controller_port, engine->options_.controller_limits, error);
      if (!engine->controller_) {
        engine->logger_.write(LogLevel::error, error);
        return nullptr;
      }
      engine->logger_.write(LogLevel::info,
                            "controller listening on 127.0.0.1:" + std::to_string(engine->options_.controller_port));
    }
  }
  engine->sessions_.spawn(asio::make_strand(engine->io()), [&meter = engine->meter_](std::function<void()>) {
    return traffic_ticker(meter);
  });
  engine->start_health_checks(table);
  if (uses_site_lists) engine->fetch_site_lists(profile, false);
  return engine;
}

Engine::~Engine() { stop(); }

ProxyProviderLoadResult Engine::join_providers(const Profile& profile) {
  auto joined = load_proxy_providers(profile, options_.home_dir);
  for (const auto& w : joined.warnings) logger_.write(LogLevel::warning, w);
  return joined;
}

RuleSetPayloads Engine::rule_sets(const Profile& profile) {
  if (profile.rule_providers.empty() || options_.home_dir.empty()) return {};
  auto loaded = load_rule_sets(profile.rule_providers, options_.home_dir);
  for (const auto& w : loaded.warnings) logger_.write(LogLevel::warning, w);
  return std::move(loaded.payloads);
}

std::shared_ptr<ProxyTable> Engine::build_table(const Profile& profile, std::string& error, bool* uses_site_lists,
                                                RuleSetPayloads* sets_read) {
  auto sets = rule_sets(profile);
  if (uses_site_lists) *uses_site_lists = uses_geosite(profile.rules, sets);
  const auto sites = load_geosite(profile.rules, sets, options_.home_dir);
  for (const auto& w : sites.warnings) logger_.write(LogLevel::warning, w);
  auto table = ProxyTable::build(profile, geoip_, error, sets, sites.database.get());
  if (sets_read) *sets_read = std::move(sets);
  return table;
}

void Engine::fetch_site_lists(const Profile& profile, bool refresh) {
  if (profile.geosite_url.empty() || options_.home_dir.empty()) return;
  // One download at a time; a profile loaded meanwhile finds the file the running one brings.
  if (fetching_site_lists_.exchange(true)) return;
  sessions_.spawn(asio::make_strand(io()), [this, url = profile.geosite_url, refresh](std::function<void()>) {
    return site_lists_job(url, refresh);
  });
}

asio::awaitable<void> Engine::site_lists_job(std::string url, bool refresh) {
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{fetching_site_lists_};
  const auto state = geosite_file_state(options_.home_dir);
  if (state == GeoSiteFile::users_own) {
    logger_.write(LogLevel::info, std::string(geosite_file_name) + " is the user's own: it is kept as it is");
    co_return;
  }
  if (state == GeoSiteFile::fetched && !refresh) co_return;
  // The address may carry a token in its query: only the server is named.
  const auto where = parse_test_url(url);
  const std::string server = where ? where->host : "an unusable address";
  DialContext context;
  context.tls = tls_;
  context.dns = dns();
  context.interface_name = outbound_interface();  // never back into our own TUN device
  auto t = table();
  const auto error =
      co_await fetch_geosite(co_await asio::this_coro::executor, t->direct(), url, options_.home_dir, context);
  if (!error.empty()) {
    logger_.write(LogLevel::warning, std::string(geosite_file_name) + " from " + server + " not downloaded: " + error);
    co_return;
  }
  rebuild_table();
  // Logged once the rules use it.
  logger_.write(LogLevel::info, std::string(geosite_file_name) + " downloaded from " + server);
}

void Engine::rebuild_table() {
  std::shared_ptr<const Profile> profile;
  {
    std::lock_guard lock(mutex_);
    profile = profile_;
  }
  std::string error;
  auto table = build_table(*profile, error);
  if (!table) return;
  {
    std::lock_guard lock(mutex_);
    if (profile_ != profile) return;  // a reload built its own meanwhile
    table->carry_selections(*table_);
    table_ = table;
  }
  start_health_checks(table);
}

void Engine::find_process(ConnectionMetadata& metadata) {
  metadata.process_checked = true;
  if (find_process_mode_.load() == FindProcessMode::off) return;
  std::array<std::uint16_t, 3> inbound{};
  {
    std::lock_guard lock(mutex_);
    inbound = {settings_.ports.http, settings_.ports.socks, settings_.ports.mixed};
  }
  if (auto owner = process_finder_.find(metadata.network, metadata.src_ip, metadata.src_port, inbound)) {
    metadata.process_name = std::move(owner->name);
    metadata.process_path = std::move(owner->path);
  }
}

void Engine::note_rule_sets(const RuleSetPayloads& payloads) {
  rule_set_states_.clear();
  const auto now = std::chrono::system_clock::now();
  for (const auto& [name, rules] : payloads) rule_set_states_[name] = {rules.size(), now};
}

void Engine::stop() {
  if (!pool_) return;
  {
    std::lock_guard lock(mutex_);
    http_.reset();
    socks_.reset();
    mixed_.reset();
    controller_.reset();
    if (tun_) tun_->stop_inbound();
    for (auto& h : health_checks_) h();
    health_checks_.clear();
  }
  sessions_.cancel_all();
  // Cancellation normally drains everything at once; a resolver that cannot
  // be cancelled is cut off after the grace period.
  pool_->stop(std::chrono::seconds(3), [this] { sessions_.cancel_all(); });
  sessions_.forget_all();
  probe_slots_.reset();  // before the context it waits on; a straggler's slot holds it until then
  pool_.reset();  // destroys what was left while the rest of the engine still exists
  tun_.reset();
  logger_.write(LogLevel::info, "engine stopped");
}

asio::ip::address Engine::listen_address(const Settings& settings) const {
  if (!settings.allow_lan) return asio::ip::address_v4::loopback();
  if (settings.bind_address.empty() || settings.bind_address == "*") return asio::ip::address_v6::any();
  if (settings.bind_address == "localhost") return asio::ip::address_v4::loopback();
  error_code ec;
  auto address = asio::ip::make_address(settings.bind_address, ec);
  return ec ? asio::ip::address(asio::ip::address_v6::any()) : address;
}

std::string Engine::apply_listeners(const Settings& wanted) {
  const auto old_address = listen_address(settings_);
  const auto new_address = listen_address(wanted);
  std::string first_error;
  struct Slot {
    std::unique_ptr<Listener>& listener;
    std::uint16_t Ports::*port;
    InboundKind kind;
  };
  Slot slots[] = {{http_, &Ports::http, InboundKind::http},
                  {socks_, &Ports::socks, InboundKind::socks},
                  {mixed_, &Ports::mixed, InboundKind::mixed}};
  for (auto& slot : slots) {
    const auto want = wanted.ports.*slot.port;
    const auto have = settings_.ports.*slot.port;
    if (slot.listener && want == have && new_address == old_address) continue;
    slot.listener.reset();  // waits until its port is closed
    if (want == 0) continue;
    std::string error;
    auto opened = Listener::open(*pool_, sessions_, *this, slot.kind, new_address, want, error);
    if (!opened) {
      logger_.write(LogLevel::error, error);
      if (first_error.empty()) first_error = error;
      continue;
    }
    logger_.write(LogLevel::info, std::string(slot.kind == InboundKind::http    ? "HTTP"
                                              : slot.kind == InboundKind::socks ? "SOCKS"
                                                                                : "mixed") +
                                      " proxy listening on " + new_address.to_string() + ":" +
                                      std::to_string(opened->port()));
    slot.listener = std::move(opened);
  }
  settings_.allow_lan = wanted.allow_lan;
  settings_.bind_address = wanted.bind_address;
  settings_.ports.http = http_ ? http_->port() : 0;
  settings_.ports.socks = socks_ ? socks_->port() : 0;
  settings_.ports.mixed = mixed_ ? mixed_->port() : 0;
  return first_error;
}

void Engine::start_health_checks(const std::shared_ptr<ProxyTable>& table) {
  std::vector<std::function<void()>> closes;
  for (const auto& group : table->checked_groups()) {
    closes.push_back(sessions_.spawn(asio::make_strand(io()), [table, group, slots = probe_slots_, tls = tls_,
                                                              dns = dns()](std::function<void()>) {
      return health_loop(table, group, slots, tls, dns);
    }));
  }
  std::lock_guard lock(mutex_);
  for (auto& c : health_checks_) c();
  health_checks_ = std::move(closes);
}

std::shared_ptr<DnsResolver> Engine::make_dns(const Profile& profile) {
  auto dns = std::make_shared<DnsResolver>(profile.dns, profile.hosts, tls_);
  dns->set_interface(outbound_interface());
  for (const auto& s : dns->ignored_servers())
    logger_.write(LogLevel::warning, "dns: nameserver \"" + s + "\" is not supported and left out");
  return dns;
}

std::string Engine::outbound_interface() const { return tun_ ? tun_->outbound_interface() : std::string(); }

std::shared_ptr<DnsResolver> Engine::dns() const {
  std::lock_guard lock(mutex_);
  return dns_;
}

std::shared_ptr<ProxyTable> Engine::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

ordered_json Engine::configs() const {
  std::lock_guard lock(mutex_);
  ordered_json out;
  out["port"] = settings_.ports.http;
  out["socks-port"] = settings_.ports.socks;
  out["redir-port"] = settings_.redir_port;
  out["tproxy-port"] = settings_.tproxy_port;
  out["mixed-port"] = settings_.ports.mixed;
  // The entries are credentials of the inbounds: only how many there are leaves the engine.
  out["authentication-count"] = settings_.authentication.size();
  out["allow-lan"] = settings_.allow_lan;
  out["bind-address"] = settings_.bind_address;
  out["mode"] = mode_name(mode_.load());
  out["log-level"] = log_level_name(logger_.level());
  out["ipv6"] = settings_.ipv6;
  return out;
}

std::string Engine::patch_configs(const json& patch) {
  if (!patch.is_object()) return "the settings must be a JSON object";
  std::lock_guard lock(mutex_);
  Settings wanted = settings_;
  std::optional<Mode> mode;
  std::optional<LogLevel> level;
  for (const auto& [key, value] : patch.items()) {
    if (key == "port" || key == "socks-port" || key == "mixed-port") {
      auto port = port_value(value);
      if (!port) return "\"" + key + "\" must be a port number";
      (key == "port" ? wanted.ports.http : key == "socks-port" ? wanted.ports.socks : wanted.ports.mixed) = *port;
    } else if (key == "mode") {
      if (!value.is_string() || !(mode = parse_mode(value.get<std::string>())))
        return "\"mode\" must be rule, global or direct";
    } else if (key == "log-level") {
      if (!value.is_string() || !(level = parse_log_level(value.get<std::string>())))
        return "\"log-level\" must be silent, error, warning, info or debug";
    } else if (key == "allow-lan") {
      auto b = bool_value(value);
      if (!b) return "\"allow-lan\" must be true or false";
      wanted.allow_lan = *b;
    } else if (key == "bind-address") {
      if (!value.is_string()) return "\"bind-address\" must be a text";
      const auto& text = value.get_ref<const std::string&>();
      error_code ec;
      if (text != "*" && text != "localhost" && (asio::ip::make_address(text, ec), ec))
        return "\"bind-address\" must be *, localhost or an IP address";
      wanted.bind_address = text;
    } else if (key == "ipv6") {
      auto b = bool_value(value);
      if (!b) return "\"ipv6\" must be true or false";
      wanted.ipv6 = *b;
    }
    // Other members (tun, dns, ...) are not settable here and are ignored.
  }
  if (mode) mode_.store(*mode);
  if (level) logger_.set_level(*level);
  settings_.ipv6 = wanted.ipv6;
  return apply_listeners(wanted);
}

std::string Engine::reload(const Profile& profile) {
  const std::lock_guard reloading(reload_mutex_);
  std::string error;
  auto joined = join_providers(profile);
  bool uses_site_lists = false;
  RuleSetPayloads payloads;
  auto table = build_table(joined.profile, error, &uses_site_lists, &payloads);
  if (!table) return error;
  for (const auto& w : table->warnings()) logger_.write(LogLevel::warning, w);
  auto dns = make_dns(profile);
  {
    std::lock_guard lock(mutex_);
    note_rule_sets(payloads);
    table->carry_selections(*table_);
    table_ = table;
    profile_ = std::make_shared<const Profile>(joined.profile);
    given_profile_ = std::make_shared<const Profile>(profile);
    providers_ = std::move(joined.providers);
    dns_ = dns;
    if (tun_) tun_->reload(profile);
    settings_.redir_port = profile.redir_port;
    settings_.tproxy_port = profile.tproxy_port;
    settings_.ipv6 = profile.ipv6;
    settings_.authentication = profile.authentication;
    settings_.secret = profile.secret;
    mode_.store(profile.mode);
    find_process_mode_.store(profile.find_process_mode);
    logger_.set_level(profile.log_level);
    Settings wanted = settings_;
    wanted.allow_lan = profile.allow_lan;
    wanted.bind_address = profile.bind_address;
    wanted.ports = {profile.port, profile.socks_port, profile.mixed_port};
    // A busy port of the new profile is logged and left closed; the profile still loads.
    apply_listeners(wanted);
  }
  start_health_checks(table);
  if (uses_site_lists) fetch_site_lists(profile, true);
  logger_.write(LogLevel::info, "profile loaded: " + std::to_string(joined.profile.proxies.size()) + " proxies, " +
                                    std::to_string(profile.groups.size()) + " groups, " +
                                    std::to_string(profile.rules.size()) + " rules");
  return {};
}

ordered_json Engine::proxies_json() const {
  auto t = table();
  ordered_json proxies = ordered_json::object();
  for (const auto& p : t->ordered()) proxies[p->name()] = proxy_entry(*p);
  for (const auto& u : t->unsupported()) {
    if (!proxies.contains(u.name)) proxies[u.name] = unsupported_entry(u);
  }
  ordered_json out;
  out["proxies"] = std::move(proxies);
  return out;
}

namespace {

ordered_json provider_entry(const LoadedProxyProvider& p, const ProxyTable& t) {
  ordered_json entry;
  entry["name"] = p.name;
  entry["type"] = "Proxy";
  entry["vehicleType"] = p.type == "http" ? "HTTP" : "File";
  ordered_json nodes = ordered_json::array();
  for (const auto& name : p.proxies) {
    if (auto node = t.find(name)) {
      nodes.push_back(proxy_entry(*node));
      continue;
    }
    for (const auto& u : t.unsupported()) {
      if (u.name == name) nodes.push_back(unsupported_entry(u));
    }
  }
  entry["proxies"] = std::move(nodes);
  if (p.updated) {
    const auto written = std::chrono::file_clock::to_sys(*p.updated);
    entry["updatedAt"] = iso_time(std::chrono::time_point_cast<std::chrono::system_clock::duration>(written));
  }
  return entry;
}

}  // namespace

ordered_json Engine::providers_json() const {
  std::shared_ptr<ProxyTable> t;
  std::vector<LoadedProxyProvider> providers;
  {
    std::lock_guard lock(mutex_);
    t = table_;
    providers = providers_;
  }
  ordered_json out = ordered_json::object();
  for (const auto& p : providers) out[p.name] = provider_entry(p, *t);
  return ordered_json{{"providers", std::move(out)}};
}

std::optional<ordered_json> Engine::provider_json(const std::string& name) const {
  std::shared_ptr<ProxyTable> t;
  std::optional<LoadedProxyProvider> provider;
  {
    std::lock_guard lock(mutex_);
    t = table_;
    for (const auto& p : providers_)
      if (p.name == name) provider = p;
  }
  if (!provider) return std::nullopt;
  return provider_entry(*provider, *t);
}

std::optional<std::string> Engine::refresh_proxy_provider(const std::string& name) {
  // A reload meanwhile would be undone by a table built from the profile before it.
  const std::lock_guard reloading(reload_mutex_);
  std::shared_ptr<const Profile> given;
  {
    std::lock_guard lock(mutex_);
    given = given_profile_;
  }
  const auto& configured = given->proxy_providers;
  if (std::none_of(configured.begin(), configured.end(), [&](const auto& p) { return p.name == name; }))
    return std::nullopt;
  auto joined = join_providers(*given);
  const auto read = std::find_if(joined.providers.begin(), joined.providers.end(),
                                 [&](const auto& p) { return p.name == name; });
  if (read == joined.providers.end() || !read->error.empty())
    return "proxy provider \"" + name + "\" could not be read: " +
           (read == joined.providers.end() ? std::string("see the engine log") : read->error);
  const auto count = read->proxies.size();
  std::string error;
  RuleSetPayloads payloads;
  auto table = build_table(joined.profile, error, nullptr, &payloads);
  if (!table) return error;
  {
    std::lock_guard lock(mutex_);
    note_rule_sets(payloads);
    table->carry_selections(*table_);
    table_ = table;
    profile_ = std::make_shared<const Profile>(std::move(joined.profile));
    providers_ = std::move(joined.providers);
  }
  start_health_checks(table);
  logger_.write(LogLevel::info, "proxy provider " + name + " read again: " + std::to_string(count) + " nodes");
  return std::string();
}

asio::awaitable<bool> Engine::check_proxy_provider(std::string name) {
  std::shared_ptr<ProxyTable> t;
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    t = table_;
    for (const auto& p : providers_) known = known || p.name == name;
  }
  if (!known) co_return false;
  // The table holds the group alive while it is measured.
  const auto& checks = t->checked_groups();
  const auto check = std::find_if(checks.begin(), checks.end(),
                                  [&](const auto& g) { return g->name() == provider_check_name(name); });
  if (check == checks.end() || (*check)->health_check().url.empty()) co_return true;
  co_await check_group(asio::make_strand(io()), **check, probe_slots_, std::chrono::milliseconds(5000), tls_, dns());
  co_return true;
}

void Engine::flush_fake_ips() {
  if (tun_) tun_->flush_fake_ips();
}

std::optional<ordered_json> Engine::proxy_json(const std::string& name) const {
  auto t = table();
  if (auto p = t->find(name)) return proxy_entry(*p);
  for (const auto& u : t->unsupported()) {
    if (u.name == name) return unsupported_entry(u);
  }
  return std::nullopt;
}

Engine::SelectResult Engine::select(const std::string& group, const std::string& member) {
  auto p = table()->find(group);
  if (!p) return SelectResult::no_such_group;
  auto* selector = dynamic_cast<SelectGroup*>(p.get());
  if (!selector) return SelectResult::not_selectable;
  if (!selector->select(member)) return SelectResult::no_such_member;
  logger_.write(LogLevel::info, "group " + group + " now uses " + member);
  return SelectResult::ok;
}

ordered_json Engine::rules_json() const {
  auto t = table();
  ordered_json rules = ordered_json::array();
  for (const auto& r : t->rules()) {
    rules.push_back({{"type", dashboard_rule_name(r.type)}, {"payload", r.payload}, {"proxy", r.target}});
  }
  return ordered_json{{"rules", std::move(rules)}};
}

ordered_json Engine::groups_json() const {
  auto t = table();
  ordered_json groups = ordered_json::array();
  for (const auto& p : t->ordered())
    if (p->is_group()) groups.push_back(proxy_entry(*p));
  return ordered_json{{"proxies", std::move(groups)}};
}

std::optional<ordered_json> Engine::group_json(const std::string& name) const {
  auto p = table()->find(name);
  if (!p || !p->is_group()) return std::nullopt;
  return proxy_entry(*p);
}

asio::awaitable<std::optional<std::vector<std::pair<std::string, int>>>> Engine::test_group_delay(
    const std::string& name, std::string url, std::chrono::milliseconds timeout) {
  auto t = table();  // keeps the members alive while they are measured
  auto found = t->find(name);
  auto group = std::dynamic_pointer_cast<ProxyGroup>(found);
  if (!group) co_return std::nullopt;
  const auto& members = group->members();
  std::vector<int> delays(members.size(), 0);
  std::size_t next = 0;
  // The workers share next and delays: one strand runs them all.
  auto executor = asio::make_strand(io());
  auto dns = this->dns();
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < members.size()) {
      const auto i = next++;
      delays[i] = std::max(0, co_await measure_delay(executor, *members[i], url, timeout, tls_, dns));
    }
  };
  using Op = decltype(asio::co_spawn(executor, worker(), asio::deferred));
  std::vector<Op> ops;
  for (std::size_t i = 0; i < std::min(members.size(), group_delay_concurrency); ++i)
    ops.push_back(asio::co_spawn(executor, worker(), asio::deferred));
  if (!ops.empty()) {
    co_await asio::experimental::make_parallel_group(std::move(ops))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  }
  if (auto checked = std::dynamic_pointer_cast<CheckedGroup>(group)) checked->update();
  std::vector<std::pair<std::string, int>> out;
  for (std::size_t i = 0; i < members.size(); ++i) out.emplace_back(members[i]->name(), delays[i]);
  co_return out;
}

ordered_json Engine::rule_providers_json() const {
  std::lock_guard lock(mutex_);
  ordered_json providers = ordered_json::object();
  for (const auto& p : profile_->rule_providers) {
    const auto state = rule_set_states_.find(p.name);
    ordered_json entry;
    entry["name"] = p.name;
    entry["type"] = "Rule";
    entry["vehicleType"] = p.type == "http" ? "HTTP" : "File";
    std::string behavior = p.behavior;
    if (!behavior.empty()) behavior[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(behavior[0])));
    entry["behavior"] = behavior == "Ipcidr" ? "IPCIDR" : behavior;
    entry["ruleCount"] = state == rule_set_states_.end() ? 0 : state->second.count;
    entry["updatedAt"] = state == rule_set_states_.end() ? "" : iso_time(state->second.updated);
    providers[p.name] = std::move(entry);
  }
  return ordered_json{{"providers", std::move(providers)}};
}

std::optional<std::string> Engine::refresh_rule_provider(const std::string& name) {
  // A reload meanwhile would be undone by a table built from the profile before it.
  const std::lock_guard reloading(reload_mutex_);
  std::shared_ptr<const Profile> profile;
  {
    std::lock_guard lock(mutex_);
    profile = profile_;
  }
  const auto& providers = profile->rule_providers;
  if (std::none_of(providers.begin(), providers.end(), [&](const auto& p) { return p.name == name; }))
    return std::nullopt;
  RuleSetPayloads payloads;
  std::string error;
  auto table = build_table(*profile, error, nullptr, &payloads);
  if (!payloads.contains(name)) return "rule provider \"" + name + "\" could not be read: see the engine log";
  if (!table) return error;
  {
    std::lock_guard lock(mutex_);
    table->carry_selections(*table_);
    table_ = table;
    note_rule_sets(payloads);
  }
  start_health_checks(table);
  logger_.write(LogLevel::info, "rule provider " + name + " read again: " +
                                    std::to_string(payloads.find(name)->second.size()) + " rules");
  return std::string();
}

asio::awaitable<std::vector<asio::ip::address>> Engine::resolve(std::string host) {
  auto resolver = dns();
  co_return co_await resolver->resolve(std::move(host));
}

std::string Engine::external_ui() const {
  std::lock_guard lock(mutex_);
  return profile_->external_ui;
}

void Engine::test_delay(const std::string& name, const std::string& url, std::chrono::milliseconds timeout,
                        std::function<void(int)> done) {
  auto reply = std::make_shared<DelayReply>(std::move(done));
  auto t = table();
  auto proxy = t->find(name);
  if (!proxy || !parse_test_url(url)) {
    asio::post(io(), [reply] { reply->send(-1); });
    return;
  }
  sessions_.spawn(asio::make_strand(io()), [t, proxy, url, timeout, tls = tls_, dns = dns(), reply](std::function<void()>) {
    return measure_for(t, proxy, url, timeout, tls, dns, reply);
  });
}

std::string Engine::secret() const {
  if (!options_.controller_secret.empty()) return options_.controller_secret;
  std::lock_guard lock(mutex_);
  return settings_.secret;
}

std::uint16_t Engine::controller_port() const { return options_.controller_port; }

bool Engine::needs_auth() const {
  std::lock_guard lock(mutex_);
  return !settings_.authentication.empty();
}

bool Engine::authenticate(std::string_view username, std::string_view password) const {
  const std::string given = std::string(username) + ":" + std::string(password);
  std::lock_guard lock(mutex_);
  return std::find(settings_.authentication.begin(), settings_.authentication.end(), given) !=
         settings_.authentication.end();
}

asio::awaitable<std::shared_ptr<Proxy>> Engine::route(ConnectionMetadata& metadata, const ProxyTable& table,
                                                      std::string& rule, std::string& payload) {
  if (find_process_mode_.load() == FindProcessMode::always) find_process(metadata);
  switch (mode_.load()) {
    case Mode::direct:
      co_return table.find("DIRECT");
    case Mode::global:
      co_return table.find("GLOBAL");
    case Mode::rule:
      break;
  }
  std::size_t from = 0;
  bool resolved = false;
  for (;;) {
    const auto decision = table.router().decide(metadata, from);
    if (decision.status == RouteDecision::Status::needs_ip) {
      if (!resolved && !metadata.host.empty()) {
        resolved = true;
        auto dns = this->dns();
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(5));
        auto result = co_await (dns->resolve(metadata.host) || timer.async_wait(use_tuple));
        if (result.index() == 0 && !std::get<0>(result).empty()) metadata.dst_ip = std::get<0>(result).front();
      }
      // Without an address the IP rule cannot match: go on after it.
      from = metadata.dst_ip ? decision.rule_index : decision.rule_index + 1;
      continue;
    }
    if (decision.status == RouteDecision::Status::needs_process) {
      find_process(metadata);
      from = decision.rule_index;
      continue;
    }
    if (decision.rule_index < table.rules().size()) {
      const auto& r = table.rules()[decision.rule_index];
      rule = dashboard_rule_name(r.type);
      payload = r.payload;
    } else {
      rule = "Match";
    }
    co_return table.find(std::string(decision.target));
  }
}

std::vector<std::uint16_t> Engine::own_ports() const {
  std::lock_guard lock(mutex_);
  return {settings_.ports.http, settings_.ports.socks, settings_.ports.mixed, options_.controller_port};
}

asio::any_io_executor Engine::other_worker(const asio::any_io_executor& busy) {
  // Round robin: of two turns in a row, one is another worker.
  for (int turn = 0; turn < 2; ++turn) {
    auto& worker = pool_->next_worker();
    if (&asio::query(busy, asio::execution::context) != &worker) return worker.get_executor();
  }
  return busy;
}

asio::awaitable<UdpRoute> Engine::route_udp(ConnectionMetadata metadata) {
  auto t = table();
  std::string rule, payload;
  const std::string target = (metadata.host.empty() && metadata.dst_ip ? metadata.dst_ip->to_string() : metadata.host) +
                             ":" + std::to_string(metadata.dst_port);
  UdpRoute out;
  // Our own ports are TCP: only the rule for clients on other hosts applies.
  auto guard = std::make_shared<ConnectGuard>(std::vector<std::uint16_t>{}, metadata.src_ip);
  if (metadata.dst_ip && guard->remote_client()) {
    if (auto why = guard->check(*metadata.dst_ip, metadata.dst_port, true); !why.empty()) {
      logger_.write(LogLevel::warning, "[UDP] " + target + " from " + metadata.src_ip.to_string() + " " + why);
      co_return out;
    }
  }
  out.proxy = co_await route(metadata, *t, rule, payload);
  if (!out.proxy) {
    logger_.write(LogLevel::warning, "[UDP] " + target + ": the rule's target is not a proxy of this profile");
    co_return out;
  }
  out.context.tls = tls_;
  out.context.dns = dns();
  if (guard->remote_client())
    out.context.may_reach = [guard](const asio::ip::address& address, std::uint16_t port, bool destination) {
      return guard->check(address, port, destination).empty();
    };
  out.context.interface_name = outbound_interface();
  out.rule = rule;
  out.rule_payload = payload;
  if (logger_.enabled(LogLevel::info))
    logger_.write(LogLevel::info, "[UDP] " + target + " match " + (rule.empty() ? std::string(mode_name(mode_.load())) : rule) +
                                      (payload.empty() ? "" : "(" + payload + ")") + " using " + out.proxy->name());
  co_return out;
}

asio::awaitable<OpenedConnection> Engine::open(ConnectionMetadata metadata, std::string inbound_type,
                                               std::function<void()> close) {
  const std::string target = (metadata.host.empty() && metadata.dst_ip ? metadata.dst_ip->to_string() : metadata.host) +
                             ":" + std::to_string(metadata.dst_port);
  // Refused whatever the rules say, before any of them is looked at. The
  // same guard then watches every address the dial connects to, names
  // resolved included.
  auto guard = std::make_shared<ConnectGuard>(own_ports(), metadata.src_ip);
  const auto refused = [&](const std::string& why) {
    logger_.write(LogLevel::warning, "[TCP] " + target + " from " + metadata.src_ip.to_string() + " " + why);
    OpenedConnection failed;
    failed.error = "rejected";
    failed.failure = DialFailure::not_allowed;
    return failed;
  };
  if (metadata.dst_ip) {
    if (auto why = guard->check(*metadata.dst_ip, metadata.dst_port, true); !why.empty()) co_return refused(why);
  }
  auto t = table();
  std::string rule, payload;
  auto proxy = co_await route(metadata, *t, rule, payload);
  if (!proxy) {
    logger_.write(LogLevel::warning, "[TCP] " + target + ": the rule's target is not a proxy of this profile");
    OpenedConnection failed;
    failed.error = "no such proxy";
    co_return failed;
  }
  DialContext context;
  context.tls = tls_;
  context.dns = dns();
  context.interface_name = outbound_interface();
  context.report = [this, target](const std::string& message) {
    logger_.write(LogLevel::warning, "[TCP] " + target + " " + message);
  };
  context.may_reach = [guard](const asio::ip::address& address, std::uint16_t port, bool destination) {
    return guard->check(address, port, destination).empty();
  };
  Destination destination{metadata.host.empty() && metadata.dst_ip ? metadata.dst_ip->to_string() : metadata.host,
                          metadata.dst_ip, metadata.dst_port};
  auto dialed = co_await proxy->dial(co_await asio::this_coro::executor, destination, context);
  if (!dialed.stream && !guard->refusal().empty()) co_return refused(guard->refusal());
  if (!dialed.stream) {
    // The node that failed, not the group that chose it.
    const auto& via = context.chains.empty() ? proxy->name() : context.chains.front();
    logger_.write(dialed.error == "rejected" ? LogLevel::debug : LogLevel::warning,
                  "[TCP] " + target + " via " + via + " failed: " + dialed.error);
    OpenedConnection failed;
    failed.error = dialed.error;
    failed.failure = dialed.failure;
    co_return failed;
  }
  auto tracked = std::make_shared<TrackedConnection>();
  tracked->metadata = std::move(metadata);
  tracked->inbound_type = std::move(inbound_type);
  tracked->chains = std::move(context.chains);
  tracked->rule = rule;
  tracked->rule_payload = payload;
  tracked->start = std::chrono::system_clock::now();
  tracked->close = std::move(close);
  tracker_.add(tracked);
  if (logger_.enabled(LogLevel::info)) {
    logger_.write(LogLevel::info, "[TCP] " + target + " match " + (rule.empty() ? std::string(mode_name(mode_.load())) : rule) +
                                      (payload.empty() ? "" : "(" + payload + ")") + " using " + tracked->chains.front());
  }
  co_return OpenedConnection(std::move(dialed.stream), std::move(tracked), &tracker_);
}

}  // namespace clash

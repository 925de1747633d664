#include "engine/profile_state.hpp"

#include "group/latency_probe.hpp"
#include "route/geosite_fetch.hpp"
#include "route/geosite_loader.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace clash {

ProfileState::ProfileState(const std::filesystem::path& home_dir, Logger& logger, IoPool& pool, SessionSet& sessions,
                           HealthChecks& health, std::shared_ptr<asio::ssl::context> tls,
                           std::function<std::string()> outbound_interface)
    : home_dir_(home_dir),
      logger_(logger),
      pool_(pool),
      sessions_(sessions),
      health_(health),
      tls_(std::move(tls)),
      outbound_interface_(std::move(outbound_interface)) {}

void ProfileState::open_geoip() {
  if (home_dir_.empty()) return;
  std::string error;
  geoip_ = GeoIpDatabase::open(home_dir_ / "Country.mmdb", error);
  if (!geoip_) logger_.write(LogLevel::warning, "no country data: " + error);
}

std::optional<ProfileState::Built> ProfileState::build(const Profile& given, std::string& error) {
  Built built;
  built.joined = join_providers(given);
  built.table = build_table(built.joined.profile, error, &built.uses_site_lists, &built.rule_sets);
  if (!built.table) return std::nullopt;
  for (const auto& w : built.table->warnings()) logger_.write(LogLevel::warning, w);
  return built;
}

void ProfileState::install(Built built, const Profile& given, std::shared_ptr<DnsResolver> dns) {
  std::lock_guard lock(mutex_);
  note_rule_sets(built.rule_sets);
  if (table_) built.table->carry_selections(*table_);
  table_ = std::move(built.table);
  profile_ = std::make_shared<const Profile>(std::move(built.joined.profile));
  // Without proxy providers nothing was joined: one copy of the rules, not two.
  given_profile_ = given.proxy_providers.empty() ? profile_ : std::make_shared<const Profile>(given);
  providers_ = std::move(built.joined.providers);
  dns_ = std::move(dns);
}

std::shared_ptr<DnsResolver> ProfileState::make_dns(const Profile& profile) {
  auto dns = std::make_shared<DnsResolver>(profile.dns, profile.hosts, tls_);
  dns->set_interface(outbound_interface_());
  for (const auto& s : dns->ignored_servers())
    logger_.write(LogLevel::warning, "dns: nameserver \"" + s + "\" is not supported and left out");
  return dns;
}

ProxyProviderLoadResult ProfileState::join_providers(const Profile& profile) {
  auto joined = load_proxy_providers(profile, home_dir_);
  for (const auto& w : joined.warnings) logger_.write(LogLevel::warning, w);
  return joined;
}

RuleSetPayloads ProfileState::read_rule_sets(const Profile& profile) {
  if (profile.rule_providers.empty() || home_dir_.empty()) return {};
  auto loaded = load_rule_sets(profile.rule_providers, home_dir_);
  for (const auto& w : loaded.warnings) logger_.write(LogLevel::warning, w);
  return std::move(loaded.payloads);
}

std::shared_ptr<ProxyTable> ProfileState::build_table(const Profile& profile, std::string& error,
                                                      bool* uses_site_lists, RuleSetPayloads* sets_read) {
  auto sets = read_rule_sets(profile);
  if (uses_site_lists) *uses_site_lists = uses_geosite(profile.rules, sets);
  const auto sites = load_geosite(profile.rules, sets, home_dir_);
  for (const auto& w : sites.warnings) logger_.write(LogLevel::warning, w);
  auto table = ProxyTable::build(profile, geoip_, error, sets, sites.database.get());
  if (sets_read) *sets_read = std::move(sets);
  return table;
}

void ProfileState::note_rule_sets(const RuleSetPayloads& payloads) {
  rule_set_states_.clear();
  const auto now = std::chrono::system_clock::now();
  for (const auto& [name, rules] : payloads) rule_set_states_[name] = {rules.size(), now};
}

std::optional<std::string> ProfileState::refresh_proxy_provider(const std::string& name) {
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
  health_.start(table, dns());
  logger_.write(LogLevel::info, "proxy provider " + name + " read again: " + std::to_string(count) + " nodes");
  return std::string();
}

std::optional<std::string> ProfileState::refresh_rule_provider(const std::string& name) {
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
  health_.start(table, dns());
  logger_.write(LogLevel::info, "rule provider " + name + " read again: " +
                                    std::to_string(payloads.find(name)->second.size()) + " rules");
  return std::string();
}

void ProfileState::fetch_site_lists(const Profile& profile, bool refresh) {
  if (profile.geosite_url.empty() || home_dir_.empty()) return;
  // One download at a time; a profile loaded meanwhile finds the file the running one brings.
  if (fetching_site_lists_.exchange(true)) return;
  sessions_.spawn(asio::make_strand(pool_.control()), [this, url = profile.geosite_url, refresh](std::function<void()>) {
    return site_lists_job(url, refresh);
  });
}

asio::awaitable<void> ProfileState::site_lists_job(std::string url, bool refresh) {
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{fetching_site_lists_};
  const auto state = geosite_file_state(home_dir_);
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
  context.interface_name = outbound_interface_();  // never back into our own TUN device
  auto t = table();
  const auto error = co_await fetch_geosite(co_await asio::this_coro::executor, t->direct(), url, home_dir_, context);
  if (!error.empty()) {
    logger_.write(LogLevel::warning, std::string(geosite_file_name) + " from " + server + " not downloaded: " + error);
    co_return;
  }
  rebuild_table();
  // Logged once the rules use it.
  logger_.write(LogLevel::info, std::string(geosite_file_name) + " downloaded from " + server);
}

void ProfileState::rebuild_table() {
  std::shared_ptr<const Profile> profile;
  {
    std::lock_guard lock(mutex_);
    profile = profile_;
  }
  std::string error;
  auto table = build_table(*profile, error, nullptr, nullptr);
  if (!table) return;
  {
    std::lock_guard lock(mutex_);
    if (profile_ != profile) return;  // a reload built its own meanwhile
    table->carry_selections(*table_);
    table_ = table;
  }
  health_.start(table, dns());
}

std::shared_ptr<ProxyTable> ProfileState::table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::shared_ptr<DnsResolver> ProfileState::dns() const {
  std::lock_guard lock(mutex_);
  return dns_;
}

std::shared_ptr<const Profile> ProfileState::given_profile() const {
  std::lock_guard lock(mutex_);
  return given_profile_;
}

std::pair<std::shared_ptr<ProxyTable>, std::vector<LoadedProxyProvider>> ProfileState::proxy_providers() const {
  std::lock_guard lock(mutex_);
  return {table_, providers_};
}

std::vector<RuleProviderView> ProfileState::rule_providers() const {
  std::lock_guard lock(mutex_);
  std::vector<RuleProviderView> out;
  for (const auto& p : profile_->rule_providers) {
    RuleProviderView view{p.name, p.type, p.behavior, 0, std::nullopt};
    if (const auto state = rule_set_states_.find(p.name); state != rule_set_states_.end()) {
      view.rule_count = state->second.count;
      view.updated = state->second.updated;
    }
    out.push_back(std::move(view));
  }
  return out;
}

std::string ProfileState::external_ui() const {
  std::lock_guard lock(mutex_);
  return profile_->external_ui;
}

}  // namespace clash

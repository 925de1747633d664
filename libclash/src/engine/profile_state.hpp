#pragma once

// What the engine runs of its profile: the table of proxies, groups and
// rules, the providers' nodes and rules joined in, and the resolver. Replaced
// as a whole by a reload or a provider refresh; the previous table's select
// choices carry over.

#include "config/profile.hpp"
#include "route/rule_set_loader.hpp"
#include "controller/engine_control.hpp"
#include "dns/dns_resolver.hpp"
#include "engine/health_checks.hpp"
#include "runtime/io_pool.hpp"
#include "runtime/logger.hpp"
#include "engine/proxy_table.hpp"
#include "runtime/session_set.hpp"
#include "provider/proxy_provider_loader.hpp"
#include "route/geoip_database.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace clash {

class ProfileState {
 public:
  // outbound_interface: the device the engine's own sockets keep to (TUN mode); empty otherwise.
  ProfileState(const std::filesystem::path& home_dir, Logger& logger, IoPool& pool, SessionSet& sessions,
               HealthChecks& health, std::shared_ptr<asio::ssl::context> tls,
               std::function<std::string()> outbound_interface);

  // Country.mmdb from the home directory; without it GEOIP rules never match.
  void open_geoip();

  // A profile made ready to run, not yet in force.
  struct Built {
    std::shared_ptr<ProxyTable> table;
    ProxyProviderLoadResult joined;  // the profile with its proxy providers' nodes
    RuleSetPayloads rule_sets;       // the rule providers' rules read
    bool uses_site_lists = false;    // a rule, or a rule of a set, is GEOSITE
  };
  // Nothing, with error set, when the profile cannot be built.
  std::optional<Built> build(const Profile& given, std::string& error);
  // Puts a build in force with its resolver; the caller holds reloads().
  void install(Built built, const Profile& given, std::shared_ptr<DnsResolver> dns);
  std::shared_ptr<DnsResolver> make_dns(const Profile& profile);
  // One reload or provider refresh at a time.
  std::mutex& reloads() { return reload_mutex_; }

  // Reads the provider's file again and rebuilds the groups that use it.
  // Nothing when there is no such provider; otherwise the error text (its
  // last nodes stay), empty on success.
  std::optional<std::string> refresh_proxy_provider(const std::string& name);
  // The same for a rule provider's rules.
  std::optional<std::string> refresh_rule_provider(const std::string& name);
  // Fetches GeoSite.dat when GEOSITE rules want it: when it is missing, or
  // (refresh) when it is our copy; then the table is built again.
  void fetch_site_lists(const Profile& profile, bool refresh);

  std::shared_ptr<ProxyTable> table() const;
  std::shared_ptr<DnsResolver> dns() const;
  // The profile as given, before the providers' nodes were joined.
  std::shared_ptr<const Profile> given_profile() const;
  // The providers with the table their nodes are in.
  std::pair<std::shared_ptr<ProxyTable>, std::vector<LoadedProxyProvider>> proxy_providers() const;
  std::vector<RuleProviderView> rule_providers() const;
  std::string external_ui() const;

 private:
  RuleSetPayloads read_rule_sets(const Profile& profile);
  std::shared_ptr<ProxyTable> build_table(const Profile& profile, std::string& error, bool* uses_site_lists,
                                          RuleSetPayloads* sets_read);
  // The profile with its proxy providers' nodes joined; logs what was left out.
  ProxyProviderLoadResult join_providers(const Profile& profile);
  // Records when each provider's rules were read; caller holds mutex_.
  void note_rule_sets(const RuleSetPayloads& payloads);
  // Puts the table in force unless the profile changed meanwhile; starts its health checks.
  void swap_table(std::shared_ptr<ProxyTable> table);
  asio::awaitable<void> site_lists_job(std::string url, bool refresh);
  void rebuild_table();

  const std::filesystem::path& home_dir_;
  Logger& logger_;
  IoPool& pool_;
  SessionSet& sessions_;
  HealthChecks& health_;
  std::shared_ptr<asio::ssl::context> tls_;
  std::function<std::string()> outbound_interface_;
  std::shared_ptr<const GeoIpDatabase> geoip_;
  std::atomic<bool> fetching_site_lists_{false};

  std::mutex reload_mutex_;  // taken before mutex_
  mutable std::mutex mutex_;
  std::shared_ptr<ProxyTable> table_;
  std::shared_ptr<const Profile> profile_;        // the one table_ was built from
  std::shared_ptr<const Profile> given_profile_;  // profile_ before the providers' nodes were joined
  std::vector<LoadedProxyProvider> providers_;
  std::shared_ptr<DnsResolver> dns_;
  struct RuleSetState {
    std::size_t count = 0;
    std::chrono::system_clock::time_point updated;
  };
  std::map<std::string, RuleSetState, std::less<>> rule_set_states_;
};

}  // namespace clash

#include "provider/proxy_provider_loader.hpp"

#include "config/name_pattern.hpp"
#include "config/profile_parser.hpp"
#include "provider/proxy_provider_parser.hpp"

#include <fstream>
#include <map>
#include <unordered_set>

namespace clash {

namespace {

constexpr std::uintmax_t max_file_bytes = 16u << 20;
constexpr std::size_t max_total_proxies = 10'000;

bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const auto rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

// The file's text, or the reason it cannot be had.
std::optional<std::string> read_copy(const std::filesystem::path& home, const std::string& relative,
                                     std::string& why, std::optional<std::filesystem::file_time_type>& updated) {
  std::error_code ec;
  // Symbolic links are followed before the check: the copy must really be inside home.
  const auto path = std::filesystem::weakly_canonical(home / relative, ec);
  if (ec || !inside(path, home)) {
    why = "its path leaves the home directory";
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    why = "cannot read " + path.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (size > max_file_bytes) {
    why = "the file is larger than 16 MiB";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
    why = "cannot read " + path.string();
    return std::nullopt;
  }
  updated = std::filesystem::last_write_time(path, ec);
  if (ec) updated.reset();
  return text;
}

}  // namespace

std::string provider_check_name(const std::string& provider) { return "provider " + provider; }

std::string_view profile_type_name(ProxyType type) {
  switch (type) {
    case ProxyType::direct: return "direct";
    case ProxyType::reject: return "reject";
    case ProxyType::socks5: return "socks5";
    case ProxyType::http: return "http";
    case ProxyType::shadowsocks: return "ss";
    case ProxyType::trojan: return "trojan";
    case ProxyType::vmess: return "vmess";
    case ProxyType::vless: return "vless";
  }
  return "direct";
}

ProxyProviderLoadResult load_proxy_providers(const Profile& profile, const std::filesystem::path& home_dir) {
  ProxyProviderLoadResult result;
  result.profile = profile;
  if (profile.proxy_providers.empty()) return result;
  auto& out = result.profile;
  std::error_code ec;
  const auto home = std::filesystem::weakly_canonical(home_dir, ec);

  std::unordered_set<std::string> names{"DIRECT", "REJECT", "REJECT-DROP", "GLOBAL"};
  for (const auto& p : profile.proxies) names.insert(p.name);
  for (const auto& u : profile.unsupported_proxies) names.insert(u.name);
  for (const auto& g : profile.groups) names.insert(g.name);

  std::map<std::string, std::vector<std::string>> usable;  // provider -> its nodes the groups get
  for (const auto& pp : profile.proxy_providers) {
    LoadedProxyProvider loaded{pp.name, pp.type, {}, std::nullopt, {}};
    const auto warn = [&](const std::string& why) {
      result.warnings.push_back("proxy provider \"" + pp.name + "\": " + why);
    };
    std::string why;
    const auto text = home_dir.empty() ? std::nullopt : read_copy(home, pp.path, why, loaded.updated);
    if (!text) {
      loaded.error = pp.type == "http" && why.starts_with("cannot read") ? std::string("no downloaded copy yet")
                     : why.empty()                                       ? "no home directory"
                                                                         : why;
      warn(loaded.error + "; it gives no nodes");
      result.providers.push_back(std::move(loaded));
      continue;
    }
    auto parsed = parse_proxy_provider(*text);
    for (const auto& w : parsed.warnings) warn(w);
    if (!parsed.error.empty()) {
      loaded.error = parsed.error;
      warn(parsed.error + "; it gives no nodes");
    }

    // Checked when the profile was read: these compile.
    const auto filter = pp.filter.empty() ? std::nullopt : compile_name_pattern(pp.filter);
    const auto exclude = pp.exclude_filter.empty() ? std::nullopt : compile_name_pattern(pp.exclude_filter);
    const auto exclude_type =
        pp.exclude_type.empty() ? std::nullopt : compile_name_pattern("(?i)^(?:" + pp.exclude_type + ")$");
    auto& nodes = usable[pp.name];
    for (auto& node : parsed.nodes) {
      auto& name = std::visit([](auto& n) -> std::string& { return n.name; }, node);
      const std::string type = std::holds_alternative<ProxyConfig>(node)
                                   ? std::string(profile_type_name(std::get<ProxyConfig>(node).type))
                                   : std::get<UnsupportedProxy>(node).type;
      if (filter && !std::regex_search(name, *filter)) continue;
      if (exclude && std::regex_search(name, *exclude)) continue;
      if (exclude_type && std::regex_match(type, *exclude_type)) continue;
      name = pp.name_prefix + name + pp.name_suffix;
      if (!names.insert(name).second) {
        warn("node \"" + name + "\" is named like another proxy or group; it is skipped");
        continue;
      }
      if (out.proxies.size() + out.unsupported_proxies.size() >= max_total_proxies) {
        warn("more than " + std::to_string(max_total_proxies) + " proxies in all; the rest are skipped");
        break;
      }
      loaded.proxies.push_back(name);
      if (auto* left_out = std::get_if<UnsupportedProxy>(&node)) {
        left_out->provider = pp.name;
        out.unsupported_proxies.push_back(std::move(*left_out));
        continue;
      }
      auto& proxy = std::get<ProxyConfig>(node);
      if (pp.udp) proxy.udp = *pp.udp;
      if (pp.skip_cert_verify) proxy.skip_cert_verify = *pp.skip_cert_verify;
      nodes.push_back(proxy.name);
      out.proxies.push_back(std::move(proxy));
    }
    if (pp.check_enable && !nodes.empty()) {
      GroupConfig check;
      check.name = provider_check_name(pp.name);
      check.type = GroupType::url_test;
      check.proxies = nodes;
      check.url = pp.check_url;
      check.interval_s = pp.check_interval_s;
      // Nobody routes through this check itself: "lazy" would never let it run.
      check.lazy = false;
      check.line = pp.line;
      out.provider_checks.push_back(std::move(check));
    }
    result.providers.push_back(std::move(loaded));
  }
  for (auto& g : out.groups) {
    // The group's own filters choose among its providers' nodes, after the
    // providers' filters and renames; its listed members stay.
    const auto filter = g.filter.empty() ? std::nullopt : compile_name_pattern(g.filter);
    const auto exclude = g.exclude_filter.empty() ? std::nullopt : compile_name_pattern(g.exclude_filter);
    for (const auto& provider : g.use) {
      for (const auto& node : usable[provider]) {
        if (filter && !std::regex_search(node, *filter)) continue;
        if (exclude && std::regex_search(node, *exclude)) continue;
        g.proxies.push_back(node);
      }
    }
  }
  return result;
}

}  // namespace clash

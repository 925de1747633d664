#include "provider/share_link_parser.hpp"

#include "config/profile_error.hpp"
#include "net/ascii_case.hpp"
#include "proto/base64.hpp"

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace clash {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return std::nullopt;
    out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
    i += 2;
  }
  return out;
}

struct Failure {
  std::string what;
};

// The parts of scheme://userinfo@host:port/path?query#fragment, decoded.
struct Link {
  std::string scheme;
  std::string userinfo;  // still percent-encoded: ss decides how to read it
  bool has_userinfo = false;
  std::string host;
  std::string port;
  std::map<std::string, std::string> query;
  std::string fragment;
};

std::string decoded(std::string_view s, const char* what) {
  auto d = percent_decode(s);
  if (!d) throw Failure{std::string("bad percent escape in the ") + what};
  return *d;
}

Link split(std::string_view text) {
  Link link;
  const auto colon = text.find("://");
  link.scheme = ascii_lower(std::string(text.substr(0, colon)));
  text.remove_prefix(colon + 3);
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    link.fragment = decoded(text.substr(hash + 1), "name");
    text = text.substr(0, hash);
  }
  if (const auto q = text.find('?'); q != std::string_view::npos) {
    std::string_view query = text.substr(q + 1);
    text = text.substr(0, q);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const auto pair = query.substr(0, amp);
      const auto eq = pair.find('=');
      if (!pair.empty()) {
        link.query[ascii_lower(decoded(pair.substr(0, eq), "query"))] =
            eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1), "query");
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (const auto slash = text.find('/'); slash != std::string_view::npos) text = text.substr(0, slash);
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    link.userinfo = std::string(text.substr(0, at));
    link.has_userinfo = true;
    text.remove_prefix(at + 1);
  }
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) throw Failure{"unclosed \"[\" in the address"};
    link.host = std::string(text.substr(1, close - 1));
    text.remove_prefix(close + 1);
    if (!text.empty() && text.front() != ':') throw Failure{"text after the address"};
    if (!text.empty()) link.port = std::string(text.substr(1));
  } else {
    const auto c = text.rfind(':');
    link.host = std::string(text.substr(0, c));
    if (c != std::string_view::npos) link.port = std::string(text.substr(c + 1));
  }
  if (link.host.empty()) throw Failure{"no server address"};
  if (link.port.empty()) throw Failure{"no port"};
  return link;
}

std::string query(const Link& link, const std::string& key) {
  const auto it = link.query.find(key);
  return it == link.query.end() ? std::string() : it->second;
}

bool truthy(const std::string& v) { return v == "1" || ascii_lower(v) == "true"; }

// The transport and TLS keys vless:// and trojan:// share.
void add_transport(YAML::Node& node, const Link& link, bool tls_default) {
  const auto security = ascii_lower(query(link, "security"));
  if (security == "reality") {
    node["reality-opts"]["public-key"] = query(link, "pbk");
  }
  if (node["type"].as<std::string>() != "trojan") {
    node["tls"] = security.empty() ? tls_default : security != "none";
  }
  if (const auto sni = query(link, "sni"); !sni.empty()) node["servername"] = sni;
  if (const auto alpn = query(link, "alpn"); !alpn.empty()) {
    std::string_view rest = alpn;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      node["alpn"].push_back(std::string(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (truthy(query(link, "allowinsecure")) || truthy(query(link, "insecure"))) node["skip-cert-verify"] = true;
  const auto network = ascii_lower(query(link, "type"));
  if (!network.empty()) node["network"] = network;
  if (network == "ws") {
    const auto path = query(link, "path");
    node["ws-opts"]["path"] = path.empty() ? "/" : path;
    if (const auto host = query(link, "host"); !host.empty()) node["ws-opts"]["headers"]["Host"] = host;
  }
}

YAML::Node base_node(const Link& link, const char* type) {
  YAML::Node node;
  node["name"] = link.fragment.empty() ? link.host + ":" + link.port : link.fragment;
  node["type"] = type;
  node["server"] = link.host;
  node["port"] = link.port;
  return node;
}

YAML::Node read_ss(std::string_view text) {
  // The older form: everything before "#" is base64 of "method:password@host:port".
  const auto hash = text.find('#');
  const auto body = text.substr(5, hash == std::string_view::npos ? std::string_view::npos : hash - 5);
  if (body.find('@') == std::string_view::npos) {
    auto plain = decode_base64_text(body);
    if (!plain) throw Failure{"not base64"};
    return read_ss("ss://" + *plain + (hash == std::string_view::npos ? "" : std::string(text.substr(hash))));
  }
  const auto link = split(text);
  // SIP002: base64url of "method:password", or percent-encoded for the 2022 ciphers.
  std::string info = decoded(link.userinfo, "user information");
  if (info.find(':') == std::string::npos) {
    auto plain = decode_base64_text(link.userinfo);
    if (!plain) throw Failure{"the user information is not base64"};
    info = *plain;
  }
  const auto colon = info.find(':');
  if (colon == std::string::npos || colon == 0) throw Failure{"no cipher and password"};
  auto node = base_node(link, "ss");
  node["cipher"] = info.substr(0, colon);
  node["password"] = info.substr(colon + 1);
  if (const auto plugin = query(link, "plugin"); !plugin.empty()) node["plugin"] = plugin.substr(0, plugin.find(';'));
  return node;
}

YAML::Node read_vmess(std::string_view text) {
  const auto plain = decode_base64_text(text.substr(8));
  if (!plain) throw Failure{"not base64"};
  const auto j = nlohmann::json::parse(*plain, nullptr, false);
  if (!j.is_object()) throw Failure{"not a JSON object"};
  const auto field = [&](const char* key) -> std::string {
    const auto it = j.find(key);
    if (it == j.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
  };
  YAML::Node node;
  node["name"] = field("ps").empty() ? field("add") + ":" + field("port") : field("ps");
  node["type"] = "vmess";
  node["server"] = field("add");
  node["port"] = field("port");
  node["uuid"] = field("id");
  node["alterId"] = field("aid").empty() ? "0" : field("aid");
  node["cipher"] = field("scy").empty() ? "auto" : field("scy");
  node["tls"] = ascii_lower(field("tls")) == "tls";
  if (!field("sni").empty()) node["servername"] = field("sni");
  const auto network = ascii_lower(field("net"));
  if (!network.empty()) node["network"] = network;
  if (network == "ws") {
    node["ws-opts"]["path"] = field("path").empty() ? "/" : field("path");
    if (!field("host").empty()) node["ws-opts"]["headers"]["Host"] = field("host");
  }
  return node;
}

YAML::Node read_vless(std::string_view text) {
  const auto link = split(text);
  if (!link.has_userinfo) throw Failure{"no uuid"};
  auto node = base_node(link, "vless");
  node["uuid"] = decoded(link.userinfo, "uuid");
  if (const auto flow = query(link, "flow"); !flow.empty()) node["flow"] = flow;
  add_transport(node, link, false);
  return node;
}

YAML::Node read_trojan(std::string_view text) {
  const auto link = split(text);
  if (!link.has_userinfo || link.userinfo.empty()) throw Failure{"no password"};
  auto node = base_node(link, "trojan");
  node["password"] = decoded(link.userinfo, "password");
  add_transport(node, link, true);
  return node;
}

// Schemes of nodes we know of but do not run, by the type a profile would give.
std::string foreign_type(const std::string& scheme) {
  if (scheme == "hy2") return "hysteria2";
  if (scheme == "wg") return "wireguard";
  return scheme;
}

}  // namespace

std::optional<std::string> decode_base64_text(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    clean += c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (!clean.empty() && clean.back() == '=') clean.pop_back();
  if (clean.empty() || clean.size() % 4 == 1) return std::nullopt;
  clean.append((4 - clean.size() % 4) % 4, '=');
  return base64_decode(clean);
}

ShareLinkResult parse_share_link(std::string_view text, std::size_t max_name_bytes) {
  ShareLinkResult result;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    result.error = "not a share link";
    return result;
  }
  const auto scheme = ascii_lower(std::string(text.substr(0, colon)));
  try {
    YAML::Node node;
    if (scheme == "ss") {
      node = read_ss(text);
    } else if (scheme == "vmess") {
      node = read_vmess(text);
    } else if (scheme == "vless") {
      node = read_vless(text);
    } else if (scheme == "trojan") {
      node = read_trojan(text);
    } else {
      if (!std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-'; }) ||
          scheme.size() > 32) {
        result.error = "not a share link";
        return result;
      }
      const auto link = split(text);
      node["name"] = link.fragment.empty() ? link.host + ":" + link.port : link.fragment;
      node["type"] = foreign_type(scheme);
    }
    result.proxy = parse_proxy(node, max_name_bytes);
  } catch (const Failure& f) {
    result.error = scheme + " link: " + f.what;
  } catch (const ProfileError& e) {
    // Built nodes carry no position: drop the "line 1, column 1: " it would name.
    std::string what = e.what();
    if (const auto at = what.find(": "); what.rfind("line ", 0) == 0 && at != std::string::npos) what.erase(0, at + 2);
    result.error = scheme + " link: " + what;
  } catch (const YAML::Exception& e) {
    result.error = scheme + " link: " + e.msg;
  }
  return result;
}

}  // namespace clash

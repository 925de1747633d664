/*
 * Builds the whole YAML text in one string, in a single pass: header, nodes, groups, rules.
 * Nothing is random, so equal arguments give equal text and timings of separate runs compare.
 * Groups refer to nodes, and rules to groups, by names rebuilt from the same counters, so the
 * numbering must agree across the sections.
 */
#pragma once

// A large profile in the common form: `nodes` nodes of five kinds, `groups`
// select groups over them plus a top group, and `rules` rules of the usual
// kinds ending in MATCH. Shared by the engine's and the app's profile benchmarks.

#include <string>

namespace bench {

// `groups` must not be 0, since it divides `nodes` and the rule index. Ports start at 10000, so
// more than 55,536 nodes would pass port 65535.
inline std::string make_profile(int nodes, int rules, int groups) {
  std::string s;
  s.reserve(static_cast<std::size_t>(rules) * 40 + static_cast<std::size_t>(nodes) * 200);
  // The app's benchmark replaces the exact text `mixed-port: 0` with its newline; keep the two in
  // step.
  s += "mixed-port: 0\nallow-lan: false\nmode: rule\nlog-level: warning\n";
  // Each numbered group merges this anchor, so a reader has to resolve aliases and merge keys too.
  s += "group-base: &base {type: select}\n";
  s += "proxies:\n";
  auto name = [](int i) { return "node-" + std::to_string(i); };
  for (int i = 0; i < nodes; ++i) {
    // Steps of 250 keep the octets in range: node 1999 gets 10.7.249.1.
    const auto server = "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
    const auto port = std::to_string(10000 + i);
    switch (i % 5) {
      case 0:
        s += "  - {name: " + name(i) + ", type: ss, server: " + server + ", port: " + port +
             ", cipher: aes-256-gcm, password: \"p" + std::to_string(i) + "secret\", udp: true}\n";
        break;
      case 1:
        s += "  - name: " + name(i) + "\n    type: vmess\n    server: " + server + "\n    port: " + port +
             "\n    uuid: 3f2d1c4b-5a69-4e7f-8d0c-1b2a3c4d5e6f\n    alterId: 0\n    cipher: auto\n"
             "    network: ws\n    ws-opts:\n      path: /ray\n      headers:\n        Host: cdn.example.com\n";
        break;
      case 2:
        s += "  - {name: " + name(i) + ", type: trojan, server: " + server + ", port: " + port +
             ", password: t" + std::to_string(i) + ", sni: example.com, skip-cert-verify: true}\n";
        break;
      case 3:
        s += "  - {name: " + name(i) + ", type: socks5, server: " + server + ", port: " + port + "}\n";
        break;
      default:
        s += "  - {name: " + name(i) + ", type: http, server: " + server + ", port: " + port +
             ", username: u, password: p}\n";
    }
  }
  s += "proxy-groups:\n";
  // Rounds down: 2000 / 40 gives 50, so group-1 holds node-50 to node-99. A remainder would be in
  // no group.
  const int per_group = nodes / groups;
  for (int g = 0; g < groups; ++g) {
    s += "  - <<: *base\n    name: group-" + std::to_string(g) + "\n    proxies:\n";
    for (int i = g * per_group; i < (g + 1) * per_group; ++i) s += "      - " + name(i) + "\n";
  }
  s += "  - name: top\n    type: select\n    proxies: [DIRECT";
  for (int g = 0; g < groups; ++g) s += ", group-" + std::to_string(g);
  s += "]\n";
  s += "rules:\n";
  // One rule fewer, as the closing MATCH makes up the count.
  for (int i = 0; i < rules - 1; ++i) {
    const auto n = std::to_string(i);
    const auto target = i % 7 == 0 ? std::string("DIRECT") : "group-" + std::to_string(i % groups);
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        s += "  - DOMAIN-SUFFIX,site" + n + ".example.com," + target + "\n";
        break;
      case 4:
      case 5:
        s += "  - DOMAIN,www.host" + n + ".example.net," + target + "\n";
        break;
      case 6:
        s += "  - DOMAIN-KEYWORD,kw" + n + "," + target + "\n";
        break;
      case 7:
        s += "  - IP-CIDR," + std::to_string(11 + i % 200) + "." + std::to_string(i / 200 % 256) + "." +
             std::to_string(i % 256) + ".0/24," + target + ",no-resolve\n";
        break;
      case 8:
        // At most four decimal digits, which also read as one valid hex group.
        s += "  - IP-CIDR6,2001:db8:" + std::to_string(i % 9999) + "::/48," + target + "\n";
        break;
      default:
        s += "  - DST-PORT," + std::to_string(1024 + i % 60000) + "," + target + "\n";
    }
  }
  s += "  - MATCH,top\n";
  return s;
}

}  // namespace bench

#pragma once

// The JSON objects dashboards read from /proxies, /group, /providers,
// /rules and /connections, built from the engine's plain records.

#include "controller/engine_control.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace clash {

// The rule type as dashboards show it in /rules and /connections ("DomainSuffix").
std::string_view dashboard_rule_name(RuleType type);

namespace controller {

using ordered_json = nlohmann::ordered_json;

// "2026-12-31T10:00:00Z"
std::string iso_time(std::chrono::system_clock::time_point t);

// {"type","name","udp","history", and "now","all" for groups}.
ordered_json proxy_entry(const ProxyView& proxy);
// {"proxies": {name: entry}}
ordered_json proxies_json(const EngineControl& control);
std::optional<ordered_json> proxy_json(const EngineControl& control, const std::string& name);
// {"proxies": [every group's entry]}; one group's entry, nothing for a non-group.
ordered_json groups_json(const EngineControl& control);
std::optional<ordered_json> group_json(const EngineControl& control, const std::string& name);
// {"providers": {name: {"name", "type": "Proxy", "vehicleType", "proxies": [...], "updatedAt"}}}.
ordered_json providers_json(const EngineControl& control);
std::optional<ordered_json> provider_json(const EngineControl& control, const std::string& name);
// {"downloadTotal","uploadTotal","connections":[{"id","metadata","upload","download","start","chains","rule","rulePayload"}]}
ordered_json connections_json(const ConnectionTracker& tracker);
// {"rules": [{"type","payload","proxy"}]}
ordered_json rules_json(const EngineControl& control);
// {"providers": {name: {"name","type": "Rule","vehicleType","behavior","ruleCount","updatedAt"}}}
ordered_json rule_providers_json(const EngineControl& control);

}  // namespace controller
}  // namespace clash

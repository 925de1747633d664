#pragma once

#include <QString>
#include <QtGlobal>

// Every key the program reads from or writes to the preferences store, and the
// built-in values of the settings kept there. A stored key is part of what an
// installed client has on disk: renaming one forgets the user's choice.
namespace tavro::preference_keys {

// The sign-in token; kept in the credential store, never in the settings file.
inline QString token() { return QStringLiteral("token"); }

// Look.
inline QString language() { return QStringLiteral("lan"); }
inline QString theme_choice() { return QStringLiteral("theme_choice"); }
inline QString dark_theme() { return QStringLiteral("dark_theme"); }

// The system proxy: whether this program set it (cleared at the next start if
// a run died with it on), whether it was on at a clean exit, and whether a
// proxy that was on at exit is switched on again at the next start.
inline QString system_proxy() { return QStringLiteral("system_proxy"); }
inline QString proxy_was_on() { return QStringLiteral("proxy_was_on"); }
inline QString reconnect_at_start() { return QStringLiteral("reconnect_at_start"); }
// TUN mode as the user last chose it, put back after the next start.
inline QString tun_mode() { return QStringLiteral("tun_mode"); }

// Choices put back at the next start.
inline QString proxy_mode() { return QStringLiteral("proxy_mode"); }
inline QString selected_nodes() { return QStringLiteral("selected_nodes"); }  // JSON: group to node
inline QString active_profile() { return QStringLiteral("yaml"); }           // file name in the home

// The listening ports the engine opens where a profile leaves them 0.
inline QString http_port() { return QStringLiteral("http-port"); }
inline QString socks_port() { return QStringLiteral("socks-port"); }
inline QString mixed_port() { return QStringLiteral("mixed-port"); }
inline QString allow_lan() { return QStringLiteral("allow-lan"); }
inline QString log_level() { return QStringLiteral("log-level"); }

inline QString latency_test_url() { return QStringLiteral("latency-test-url"); }
inline QString latency_timeout_ms() { return QStringLiteral("latency-timeout-ms"); }

// The subscription: its address as shown (secrets masked), the user's update
// interval in hours, the interval the server last asked for ("0": none) and
// when the profile was last downloaded and applied (ISO 8601, UTC).
inline QString subscription_address() { return QStringLiteral("profile_velk"); }
inline QString subscription_update_hours() { return QStringLiteral("subscription-update-hours"); }
inline QString subscription_server_update_hours() { return QStringLiteral("subscription-server-update-hours"); }
inline QString subscription_updated_at() { return QStringLiteral("subscription_updated_at"); }

}  // namespace tavro::preference_keys

namespace tavro::preference_defaults {

inline constexpr qint64 http_port = 12346;
inline constexpr qint64 socks_port = 12347;
inline constexpr qint64 mixed_port = 7896;
// The engine's local controller; a fixed setting, not a stored one.
inline constexpr quint16 controller_port = 22345;
inline QString latency_test_url() { return QStringLiteral("https://www.gstatic.com/generate_204"); }
inline constexpr qint64 latency_timeout_ms = 5000;
inline constexpr int subscription_update_hours = 12;

}  // namespace tavro::preference_defaults

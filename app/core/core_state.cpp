#include "core/core_state.hpp"

#include "core/core_bridge.hpp"
#include "core/core_home.hpp"
#include "core/core_log.hpp"
#include "core/preference_write.hpp"
#include "base/preferences_store.hpp"
#include "base/text_lookup.hpp"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <string_view>
#include <vector>

namespace tavro {

CoreState::CoreState(CoreBridge& bridge, PreferencesStore& preferences, QObject* parent)
    : QObject(parent), bridge_(bridge), preferences_(preferences) {}

void CoreState::load_latency_test(const QString& default_url) {
  // The settings' choice, once made, over the built-in address.
  bridge_.set_test_url(preferences_.get_text(preference_keys::latency_test_url(), default_url));
  if (const qint64 timeout = preferences_.get_int(preference_keys::latency_timeout_ms(), 0); timeout > 0) {
    bridge_.set_test_timeout(std::chrono::milliseconds(timeout));
  }
}

void CoreState::load_ports() {
  http_port_ = preferences_.get_int(preference_keys::http_port(), preference_defaults::http_port);
  socks_port_ = preferences_.get_int(preference_keys::socks_port(), preference_defaults::socks_port);
  mixed_port_ = preferences_.get_int(preference_keys::mixed_port(), preference_defaults::mixed_port);
}

QString CoreState::refresh(const CoreHome& home) {
  if (!profile_files_.isEmpty()) {
    profile_files_.clear();
    emit profile_files_changed(profile_files_);
  }
  if (home.is_set()) {
    const QFileInfoList entries =
        home.dir().entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
      if (!entry.absoluteFilePath().toLower().endsWith(QLatin1String(".yaml"))) continue;
      profile_files_ << entry.absoluteFilePath();
      emit profile_files_changed(profile_files_);
      qCInfo(lc_core).noquote() << "detected: " + entry.absoluteFilePath();
    }
  }
  if (QString error = refresh_general(); !error.isEmpty()) return error;
  return refresh_proxies();
}

QString CoreState::refresh_general() {
  const auto text = bridge_.get_configs();
  if (!text) return text.error;
  QJsonParseError parse_error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.value->toUtf8(), &parse_error);
  if (parse_error.error != QJsonParseError::NoError) return QStringLiteral("get_configs: ") + parse_error.errorString();
  GeneralConfig read = GeneralConfig::from_json(doc.object());
  if (general_ != read) {
    general_ = std::move(read);
    emit general_changed();
  }
  return QString();
}

QString CoreState::refresh_proxies() {
  const auto text = bridge_.get_proxies();
  if (!text) return text.error;
  QString error;
  auto groups = ProxyGroups::parse(text.value->toUtf8(), &error);
  if (!groups) return QStringLiteral("get_proxies: ") + error;
  if (!(proxies_ == *groups)) {
    proxies_ = std::move(*groups);
    emit proxies_changed();
  }
  qCDebug(lc_core).noquote() << "got proxies: " + *text.value;
  report_unsupported_nodes();
  return QString();
}

void CoreState::report_unsupported_nodes() {
  const auto counts = proxies_.unsupported_types();
  int total = 0;
  QStringList parts;
  for (const auto& [type, count] : counts) {
    total += count;
    parts << type + QStringLiteral(" ×") + QString::number(count);
  }
  const QString summary = parts.join(QStringLiteral(", "));
  // Once per profile: a refresh of the same profile with the same nodes stays quiet.
  const QString key = active_profile_ + u'\n' + summary;
  if (key == unsupported_reported_) return;
  unsupported_reported_ = key;
  if (total == 0) return;
  emit toast_requested(lookup_with_params(QStringLiteral("nodes not supported yet"),
                                          {{QStringLiteral("count"), QString::number(total)},
                                           {QStringLiteral("types"), summary}}));
}

void CoreState::keep_lan_closed() {
  if (preferences_.get_bool(preference_keys::allow_lan(), false)) return;
  if (!refresh_general().isEmpty() || !general_ || general_->allow_lan != true) return;
  qCWarning(lc_core) << "allow-lan was switched on through the controller while LAN sharing is off; switched off again";
  if (const auto status = bridge_.change_config_field(QStringLiteral(R"({"allow-lan":false})")); !status || *status.value != 0) {
    qCWarning(lc_core).noquote() << "allow-lan could not be switched off:" << (status ? QStringLiteral("refused") : status.error);
  }
  refresh_general();
}

bool CoreState::change_setting(const QString& name, const QVariant& value) {
  QJsonObject change;
  change.insert(name, QJsonValue::fromVariant(value));
  const auto status = bridge_.change_config_field(QString::fromUtf8(QJsonDocument(change).toJson(QJsonDocument::Compact)));
  // Re-read either way, so the screens show what the core really uses.
  if (QString error = refresh_general(); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh general error" << error;
  if (!status) {
    qCWarning(lc_core).noquote() << "change setting error" << status.error;
    return false;
  }
  // The engine refuses e.g. a port that is already taken; its own log names the port.
  if (*status.value != 0) qCWarning(lc_core).noquote() << "change setting refused:" << name;
  return *status.value == 0;
}

void CoreState::repair_ports() {
  const std::pair<const char*, qint64> repairs[] = {
      {"port", http_port_}, {"mixed-port", mixed_port_}, {"socks-port", socks_port_}};
  for (const auto& [name, stored] : repairs) {
    if (!general_) return;
    const GeneralConfig& g = *general_;
    const std::optional<qint64> current = std::string_view(name) == "port"         ? g.port
                                          : std::string_view(name) == "mixed-port" ? g.mixed_port
                                                                                   : g.socks_port;
    if (current == 0) change_setting(QString::fromLatin1(name), stored);
  }
}

bool CoreState::change_port(const QString& setting, qint64 port) {
  qint64* field = setting == u"port" ? &http_port_ : setting == u"socks-port" ? &socks_port_ : &mixed_port_;
  const QString key = setting == u"port"         ? preference_keys::http_port()
                      : setting == u"socks-port" ? preference_keys::socks_port()
                                                 : preference_keys::mixed_port();
  if (!change_setting(setting, port)) return false;
  *field = port;
  write_preference(preferences_, key, QString::number(port));
  return true;
}

bool CoreState::set_mode(const QString& mode) {
  const bool changed = change_setting(QStringLiteral("mode"), mode);
  if (changed) write_preference(preferences_, preference_keys::proxy_mode(), mode);
  update_selected_node();
  return changed;
}

void CoreState::restore_choices() {
  const std::optional<QString> mode = preferences_.get_text(preference_keys::proxy_mode());
  static const QStringList modes{QStringLiteral("rule"), QStringLiteral("global"), QStringLiteral("direct")};
  if (mode && modes.contains(*mode) && general_ && general_->mode != *mode) change_setting(QStringLiteral("mode"), *mode);
  const QJsonObject chosen =
      QJsonDocument::fromJson(preferences_.get_text(preference_keys::selected_nodes(), QString()).toUtf8()).object();
  if (chosen.isEmpty()) return;
  bool changed = false;
  for (const QString& group : proxies_.names()) {
    const QJsonObject entry = proxies_.entry(group);
    if (entry.value(QLatin1String("type")).toString() != QLatin1String("Selector") || !chosen.contains(group)) continue;
    const QStringList all = entry.value(QLatin1String("all")).toVariant().toStringList();
    if (all.isEmpty()) continue;
    QString node = chosen.value(group).toString();
    if (!all.contains(node)) node = all.front();
    if (entry.value(QLatin1String("now")).toString() == node) continue;
    const auto status = bridge_.change_proxy(group, node);
    if (!status || *status.value != 0) {
      qCWarning(lc_core).noquote() << "restore node refused:" << group;
      continue;
    }
    changed = true;
  }
  if (changed) {
    if (QString error = refresh_proxies(); !error.isEmpty()) qCWarning(lc_core).noquote() << "refresh proxies error" << error;
  }
}

void CoreState::update_selected_node() {
  if (proxies_.empty()) return;
  QString error;
  const auto node = proxies_.selected_node(general_ ? general_->mode : std::nullopt, &error);
  if (!node) {
    qCWarning(lc_core).noquote() << "update selected node error" << error;
    return;
  }
  set_selected_node(*node);
}

bool CoreState::select_node(const QString& group, const QString& node) {
  const auto status = bridge_.change_proxy(group, node);
  const qint64 code = status ? *status.value : -1;
  qCDebug(lc_core).noquote() << QStringLiteral("change proxy ret: %1, selector name: %2, proxyName: %3")
                                    .arg(code)
                                    .arg(group, node);
  if (!status) qCWarning(lc_core).noquote() << "change proxy error" << status.error;
  if (code != 0) return false;
  remember_node(group, node);
  return true;
}

void CoreState::remember_node(const QString& group, const QString& node) {
  QJsonObject chosen =
      QJsonDocument::fromJson(preferences_.get_text(preference_keys::selected_nodes(), QString()).toUtf8()).object();
  chosen.insert(group, node);
  write_preference(preferences_, preference_keys::selected_nodes(),
                   QString::fromUtf8(QJsonDocument(chosen).toJson(QJsonDocument::Compact)));
}

void CoreState::set_latency_test(const QString& url, std::chrono::milliseconds timeout) {
  bridge_.set_test_url(url);
  bridge_.set_test_timeout(timeout);
  write_preference(preferences_, preference_keys::latency_test_url(), url);
  write_preference(preferences_, preference_keys::latency_timeout_ms(), QString::number(timeout.count()));
}

QCoro::Task<void> CoreState::test_group_delays(QStringList names) {
  QPointer<CoreState> self(this);
  std::vector<QCoro::Task<void>> measurements;
  measurements.reserve(static_cast<std::size_t>(names.size()));
  for (const QString& name : names) {
    measurements.push_back([](QPointer<CoreState> state, CoreBridge* bridge, QString node) -> QCoro::Task<void> {
      const int delay = co_await bridge->test_delay(node);
      if (!state) co_return;
      state->delays_.insert(node, delay);
      emit state->delays_changed();
    }(self, &bridge_, name));
  }
  for (auto& measurement : measurements) co_await std::move(measurement);
}

QStringList CoreState::selector_groups() const { return proxies_.selector_groups(general_ ? general_->mode : std::nullopt); }

QString CoreState::current_group() const {
  const QStringList groups = selector_groups();
  return groups.isEmpty() ? QString() : groups.back();
}

void CoreState::set_active_profile(const QString& name) {
  if (active_profile_ == name) return;
  active_profile_ = name;
  emit active_profile_changed(name);
}

void CoreState::set_selected_node(const QString& node) {
  if (selected_node_ == node) return;
  selected_node_ = node;
  emit selected_node_changed(node);
}

}  // namespace tavro

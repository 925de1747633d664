#include "core/profile_preparer.hpp"

#include "core/core_bridge.hpp"
#include "core/core_home.hpp"
#include "core/core_log.hpp"
#include "core/lan_guard.hpp"
#include "core/profile_writer.hpp"
#include "core/proxy_provider_store.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_reader.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace tavro {
namespace {

const QString closed_error = QStringLiteral("core service closed");

ProfilePreparer::Prepared fail(const QString& error) { return {CoreResult<bool>::fail(error), {}}; }

QString read_text(const QString& path, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return QString();
  }
  return QString::fromUtf8(file.readAll());
}

QString write_atomically(const QString& path, const QByteArray& bytes) {
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
  }
  return QString();
}

// The loading dialog of a conversion: closed however the conversion ends.
class BusyScope {
public:
  explicit BusyScope(ProfilePreparer* preparer) : preparer_(preparer) { emit preparer->busy_changed(true); }
  ~BusyScope() {
    if (preparer_) emit preparer_->busy_changed(false);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  QPointer<ProfilePreparer> preparer_;
};

}  // namespace

ProfilePreparer::ProfilePreparer(CoreBridge& bridge, const CoreHome& home, PreferencesStore& preferences, QObject* parent)
    : QObject(parent), bridge_(bridge), home_(home), preferences_(preferences) {}

QCoro::Task<ProfilePreparer::Read> ProfilePreparer::read(QString text) {
  // Futures are named: GCC 12 mishandles temporaries inside co_await expressions.
  QFuture<Read> reading = QtConcurrent::run([text] {
    Read r;
    r.doc = YamlReader::read(text, &r.error);
    if (!r.doc || !r.doc->is_map()) return r;
    if (const YamlValue* providers = r.doc->find_own("proxy-providers")) r.proxy_providers = providers->to_json();
    if (const YamlValue* providers = r.doc->find_own("rule-providers")) {
      r.has_rule_providers = true;
      r.rule_providers = RuleProviderStore::read_specs(*providers, &r.error);
    }
    return r;
  });
  co_return co_await reading;
}

QCoro::Task<std::optional<nlohmann::ordered_json>> ProfilePreparer::proxy_providers_of(QString path) {
  QString error;
  const Read read_profile = co_await read(read_text(path, &error));
  co_return read_profile.proxy_providers;
}

QCoro::Task<YamlValue::Ptr> ProfilePreparer::expand_rule_sets(Read read) {
  QPointer<ProfilePreparer> self(this);
  if (!read.doc) {
    qCWarning(lc_core).noquote() << "profile not converted:" << read.error;
    co_return YamlValue::Ptr();
  }
  if (!read.has_rule_providers) co_return YamlValue::Ptr();
  BusyScope busy(this);
  if (!read.rule_providers) {
    qCWarning(lc_core).noquote() << "profile not converted:" << read.error;
    co_return YamlValue::Ptr();
  }
  RuleProviderStore store(home_.dir());
  PayloadTable payloads = co_await store.load(*read.rule_providers);
  if (!self) co_return YamlValue::Ptr();
  struct Converted {
    YamlValue::Ptr doc;
    QString error;
  };
  QFuture<Converted> converting = QtConcurrent::run([doc = read.doc, payloads = std::move(payloads)] {
    Converted c;
    c.doc = RuleSetConverter(payloads).convert(*doc, &c.error);
    return c;
  });
  const Converted converted = co_await converting;
  if (!self) co_return YamlValue::Ptr();
  if (!converted.doc) qCWarning(lc_core).noquote() << "profile not converted:" << converted.error;
  co_return converted.doc;
}

QCoro::Task<QString> ProfilePreparer::convert_rule_sets(QString profile) {
  QPointer<ProfilePreparer> self(this);
  Read read_profile = co_await read(profile);
  if (!self) co_return QString();
  const YamlValue::Ptr converted = co_await expand_rule_sets(std::move(read_profile));
  if (!self || !converted) co_return QString();
  QFuture<QString> writing = QtConcurrent::run([converted] { return ProfileWriter().write(*converted); });
  co_return co_await writing;
}

QCoro::Task<ProfilePreparer::Prepared> ProfilePreparer::prepare(QString path) {
  QPointer<ProfilePreparer> self(this);
  QString error;
  const QString text = read_text(path, &error);
  if (!error.isEmpty()) co_return fail(error);
  const Read read_profile = co_await read(text);
  if (!self) co_return fail(closed_error);
  if (read_profile.proxy_providers) {
    co_await ProxyProviderStore(home_.dir()).fetch(*read_profile.proxy_providers);
    if (!self) co_return fail(closed_error);
  }
  const YamlValue::Ptr converted = co_await expand_rule_sets(read_profile);
  if (!self) co_return fail(closed_error);

  const bool lan_off = !preferences_.get_bool(preference_keys::allow_lan(), false);
  if (lan_off && !read_profile.doc) {
    // What cannot be read cannot be checked for the LAN either.
    qCWarning(lc_core).noquote() << "profile refused:" << QFileInfo(path).fileName() << read_profile.error;
    QFile::remove(path);
    co_return Prepared{CoreResult<bool>{false, {}}, {}};
  }
  struct Written {
    bool lan_closed = false;
    QString text;  // empty: nothing to change
  };
  Written written;
  if (const YamlValue::Ptr doc = converted ? converted : read_profile.doc) {
    QFuture<Written> writing = QtConcurrent::run([doc, rewritten = converted != nullptr, lan_off] {
      Written w;
      const YamlValue::Ptr closed = lan_off ? LanGuard::close_lan(*doc) : nullptr;
      w.lan_closed = closed != nullptr;
      if (closed || rewritten) w.text = ProfileWriter().write(closed ? *closed : *doc);
      return w;
    });
    written = co_await writing;
    if (!self) co_return fail(closed_error);
  }
  if (written.lan_closed) {
    qCInfo(lc_core).noquote() << "allow-lan set to false in" << QFileInfo(path).fileName() << "(LAN sharing is off)";
  }
  if (!written.text.isEmpty()) {
    if (QString failure = write_atomically(path, written.text.toUtf8()); !failure.isEmpty()) {
      co_return fail(failure);
    }
  }
  // The engine's check reads the whole downloaded file: a pool thread does it,
  // so a large profile never holds the window (entry points may be called from any thread).
  CoreBridge* bridge = &bridge_;
  QFuture<BridgeResult<qint64>> checking = QtConcurrent::run([bridge, path] { return bridge->is_config_valid(path); });
  const BridgeResult<qint64> valid = co_await checking;
  if (!self) co_return fail(closed_error);
  if (!valid) co_return fail(valid.error);
  if (*valid.value != 0) {
    qCWarning(lc_core).noquote() << "profile refused by the core:" << QFileInfo(path).fileName();
    QFile::remove(path);
    co_return Prepared{CoreResult<bool>{false, {}}, {}};
  }
  co_return Prepared{CoreResult<bool>{true, {}}, read_profile.proxy_providers};
}

}  // namespace tavro

#pragma once

#include "base/http_client.hpp"
#include "panel/panel_discovery.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace tavro {

// Asks the version endpoints which client version is newest for this system and
// offers the download when it is newer than the running one. The first answer is
// kept for the life of the process.
class UpdateCheck : public QObject {
  Q_OBJECT

 public:
  // Version -> download address, in the order the endpoint sent them.
  using VersionInfo = std::vector<std::pair<QString, QString>>;
  using UrlOpener = std::function<bool(const QUrl&)>;

  // The discovery client's limits by default: a version endpoint that dribbles
  // its answer ends at the overall bound like a bootstrap one.
  UpdateCheck(QList<QUrl> endpoints, QString current_version,
              HttpClient::Timeouts timeouts = PanelDiscovery::kDefaultTimeouts, QObject* parent = nullptr);
  ~UpdateCheck() override;
  UpdateCheck(const UpdateCheck&) = delete;
  UpdateCheck& operator=(const UpdateCheck&) = delete;

  // "<host>/api/pro_version_info?skt=<token>&platform=<platform>" for each host.
  static QList<QUrl> endpoints_for(const QStringList& hosts, const QString& token, const QString& platform);

  // Replaces the system's URL handler (the default browser).
  void set_url_opener(UrlOpener opener) { opener_ = std::move(opener); }
  const QList<QUrl>& endpoints() const { return endpoints_; }

  QCoro::Task<std::optional<VersionInfo>> fetch_version_info();
  QCoro::Task<std::optional<QString>> newest_version();
  // The address followed by "?v=" and a random number, so caches never serve an old build.
  QCoro::Task<std::optional<QString>> download_address();

  // Shows the new-version dialog over `screen` when a newer version is offered.
  // `for_sign_in` adds the "version: " line the sign-in screen's check writes first.
  QCoro::Task<void> run_update_check(QWidget* screen, bool for_sign_in = false);

 signals:
  // The dialog is on screen; tests and screens may look it up by object name.
  void dialog_shown(QWidget* dialog);

 private:
  QCoro::Task<std::optional<VersionInfo>> ask(const QUrl& endpoint);
  QCoro::Task<void> show_dialog(QPointer<QWidget> screen, QString address);

  QList<QUrl> endpoints_;
  QString current_version_;
  std::unique_ptr<HttpClient> client_;
  UrlOpener opener_;
  std::optional<VersionInfo> version_info_;
};

}  // namespace tavro

#include "shell/update_check.hpp"

#include "base/app_info.hpp"
#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "base/version_compare.hpp"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tavro {

namespace {

bool is_web_address(const QString& address) {
  const QUrl url(address);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

}  // namespace

UpdateCheck::UpdateCheck(QList<QUrl> endpoints, QString current_version, HttpClient::Timeouts timeouts,
                         QObject* parent)
    : QObject(parent),
      endpoints_(std::move(endpoints)),
      current_version_(std::move(current_version)),
      client_(std::make_unique<HttpClient>(timeouts)),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

UpdateCheck::~UpdateCheck() = default;

QList<QUrl> UpdateCheck::endpoints_for(const QStringList& hosts, const QString& token, const QString& platform) {
  QList<QUrl> urls;
  for (const QString& host : hosts) {
    const QString base = host.trimmed();
    if (base.isEmpty()) continue;
    QUrl url(base + QStringLiteral("/api/pro_version_info"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("skt"), token);
    query.addQueryItem(QStringLiteral("platform"), platform);
    url.setQuery(query);
    urls.append(url);
  }
  return urls;
}

QCoro::Task<std::optional<UpdateCheck::VersionInfo>> UpdateCheck::ask(const QUrl& endpoint) {
  const auto reply = co_await client_->get(endpoint);

  auto fail = [](const QString& error) -> std::optional<VersionInfo> {
    qCWarning(lc_shell).noquote() << "getProVersionInfoFromUrl error: " + error;
    return std::nullopt;
  };
  if (!reply.ok()) co_return fail(reply.error);
  if (!reply.response->json) co_return fail(QStringLiteral("the answer is not JSON"));

  const auto& document = *reply.response->json;
  const std::string system = AppInfo::platform_name().toStdString();
  if (!document.is_object() || !document.contains(system) || !document[system].is_object()) {
    co_return fail(QStringLiteral("no version object for ") + AppInfo::platform_name());
  }
  VersionInfo info;
  for (const auto& [version, value] : document[system].items()) {
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    info.emplace_back(QString::fromStdString(version), QString::fromStdString(text));
  }
  co_return info;
}

QCoro::Task<std::optional<UpdateCheck::VersionInfo>> UpdateCheck::fetch_version_info() {
  // QCoro moves from what co_return names: hand out copies, keep the original.
  if (version_info_) co_return std::optional<VersionInfo>(*version_info_);
  for (const QUrl& endpoint : endpoints_) {
    auto info = co_await ask(endpoint);
    if (!info) continue;
    // Another check running at the same time may have won meanwhile; the first kept answer stays.
    if (!version_info_) version_info_ = std::move(info);
    co_return std::optional<VersionInfo>(*version_info_);
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UpdateCheck::newest_version() {
  const auto info = co_await fetch_version_info();
  if (!info || info->empty()) co_return std::nullopt;
  co_return info->front().first;
}

QCoro::Task<std::optional<QString>> UpdateCheck::download_address() {
  const auto info = co_await fetch_version_info();
  if (!info || info->empty()) co_return std::nullopt;
  const int nonce = static_cast<int>(QRandomGenerator::global()->bounded(65535));
  co_return info->front().second + QStringLiteral("?v=") + QString::number(nonce);
}

QCoro::Task<void> UpdateCheck::run_update_check(QWidget* screen, bool for_sign_in) {
  QPointer<QWidget> guard(screen);
  const auto newest = co_await newest_version();
  if (!newest) co_return;
  if (for_sign_in) qCInfo(lc_shell).noquote() << "version: " + current_version_;
  if (compare_versions(current_version_, *newest) >= 0) {
    qCInfo(lc_shell).noquote() << "version: " + current_version_ + ", newestVersion: " + *newest;
    co_return;
  }
  const auto address = co_await download_address();
  if (!address) co_return;
  // The address comes from outside: only a web page may be handed to the system.
  if (!is_web_address(*address)) {
    qCWarning(lc_shell) << "new version offered with a download address that is not http or https; ignored";
    co_return;
  }
  if (!guard) co_return;
  co_await show_dialog(guard, *address);
}

QCoro::Task<void> UpdateCheck::show_dialog(QPointer<QWidget> screen, QString address) {
  QWidget* window = screen->window();
  // Dims the screen behind the dialog.
  auto* shade = new QWidget(window);
  shade->setObjectName(QStringLiteral("new_version_shade"));
  shade->setAttribute(Qt::WA_StyledBackground);
  shade->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 90);"));
  shade->setGeometry(window->rect());
  shade->show();
  shade->raise();

  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("new_version_dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(lookup(QStringLiteral("发现新版本")));
  dialog->setMinimumWidth(340);
  dialog->setStyleSheet(QStringLiteral(
      "QPushButton { padding: 6px 16px; border-radius: 6px; }"
      "QPushButton#update_button { background: #2196F3; color: white; border: none; }"
      "QPushButton#update_button:hover { background: #1E88E5; }"
      "QPushButton#later_button { border: none; color: palette(text); }"));
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->setSpacing(16);
  auto* title = new QLabel(lookup(QStringLiteral("发现新版本")), dialog);
  QFont title_font = title->font();
  title_font.setPointSizeF(title_font.pointSizeF() * 1.35);
  title_font.setBold(true);
  title->setFont(title_font);
  layout->addWidget(title);
  layout->addWidget(new QLabel(lookup(QStringLiteral("为了您更好的使用体验，请及时更新")), dialog));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* later = new QPushButton(lookup(QStringLiteral("下次再说")), dialog);
  later->setObjectName(QStringLiteral("later_button"));
  later->setFlat(true);
  auto* now = new QPushButton(lookup(QStringLiteral("立即更新")), dialog);
  now->setObjectName(QStringLiteral("update_button"));
  now->setDefault(true);
  buttons->addWidget(later);
  buttons->addWidget(now);
  layout->addLayout(buttons);

  QObject::connect(dialog, &QObject::destroyed, shade, &QObject::deleteLater);
  QObject::connect(later, &QPushButton::clicked, dialog, [dialog, screen] {
    if (screen) dialog->close();
  });
  QObject::connect(now, &QPushButton::clicked, dialog, [this, dialog, screen, address] {
    if (!opener_(QUrl(address))) qCWarning(lc_shell) << "the download address could not be opened";
    if (screen) dialog->close();
  });
  dialog->open();
  emit dialog_shown(dialog);
  co_return;
}

}  // namespace tavro

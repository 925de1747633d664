#include "screens/panel_web_window.hpp"

#include "shell/text_lookup.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace tavro {

namespace {

constexpr auto profile_object_name = "tavro-panel-web-profile";

QToolButton* bar_button(QWidget* parent, QStyle::StandardPixmap icon, const QString& tip) {
  auto* button = new QToolButton(parent);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setToolTip(tip);
  button->setAutoRaise(true);
  button->setFixedSize(32, 32);
  return button;
}

}  // namespace

QWebEngineProfile* PanelWebWindow::shared_profile(const QString& storage_path) {
  auto* app = QCoreApplication::instance();
  if (auto* existing = app->findChild<QWebEngineProfile*>(QLatin1String(profile_object_name),
                                                          Qt::FindDirectChildrenOnly)) {
    return existing;
  }
  // A named profile keeps the panel's sign-in between windows; the paths keep
  // its files in our own data directory rather than the engine's default.
  auto* profile = new QWebEngineProfile(QStringLiteral("panel"), app);
  profile->setObjectName(QLatin1String(profile_object_name));
  profile->setPersistentStoragePath(storage_path + QStringLiteral("/storage"));
  profile->setCachePath(storage_path + QStringLiteral("/cache"));
  return profile;
}

PanelWebWindow::PanelWebWindow(const QUrl& page, const QString& document_script,
                               QWebEngineProfile* profile)
    : QWidget(nullptr), view_(new QWebEngineView(this)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  resize(800, 500);

  auto* web_page = new QWebEnginePage(profile, view_);
  if (!document_script.isEmpty()) {
    QWebEngineScript script;
    script.setName(QStringLiteral("tavro-token"));
    script.setSourceCode(document_script);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    web_page->scripts().insert(script);
  }
  view_->setPage(web_page);

  auto* bar = new QWidget(this);
  bar->setFixedHeight(40);
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(8, 4, 8, 4);
  bar_layout->setSpacing(4);
  auto* back = bar_button(bar, QStyle::SP_ArrowBack, lookup(QStringLiteral("后退")));
  auto* forward = bar_button(bar, QStyle::SP_ArrowForward, lookup(QStringLiteral("前进")));
  auto* reload = bar_button(bar, QStyle::SP_BrowserReload, lookup(QStringLiteral("刷新")));
  bar_layout->addWidget(back);
  bar_layout->addWidget(forward);
  bar_layout->addWidget(reload);
  bar_layout->addStretch();
  connect(back, &QToolButton::clicked, view_, &QWebEngineView::back);
  connect(forward, &QToolButton::clicked, view_, &QWebEngineView::forward);
  connect(reload, &QToolButton::clicked, view_, &QWebEngineView::reload);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(view_, 1);

  // Pages must go before the profile, which the application object owns.
  // Deleted at once: deferred deletions may no longer run at that point.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { delete this; });

  view_->load(page);
}

}  // namespace tavro

QWidget* tavro_open_panel_web_window(const QUrl* page, const QString* document_script,
                                     const QString* storage_path) {
  auto* profile = tavro::PanelWebWindow::shared_profile(*storage_path);
  auto* window = new tavro::PanelWebWindow(*page, *document_script, profile);
  window->show();
  return window;
}

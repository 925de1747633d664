#include "screens/panel_web_window.hpp"

#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "widgets/toast.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <unistd.h>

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

// Chromium's sandbox refuses to start for root (as when the client runs from a
// root shell after installing packages), and without it no page would load.
// Set before the engine's first use, which reads it once.
void allow_running_as_root() {
  if (::geteuid() != 0) return;
  const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains("--no-sandbox")) return;
  qCWarning(lc_screens) << "running as root: panel pages run without Chromium's sandbox (--no-sandbox), "
                           "which cannot start for root";
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? QByteArray("--no-sandbox") : flags + " --no-sandbox");
}

}  // namespace

QWebEngineProfile* PanelWebWindow::shared_profile_if_made() {
  return QCoreApplication::instance()->findChild<QWebEngineProfile*>(QLatin1String(profile_object_name),
                                                                    Qt::FindDirectChildrenOnly);
}

QWebEngineProfile* PanelWebWindow::shared_profile() {
  auto* app = QCoreApplication::instance();
  if (auto* existing = shared_profile_if_made()) return existing;
  allow_running_as_root();
  // No storage name: off the record, so nothing the panel stores reaches the disk.
  auto* profile = new QWebEngineProfile(app);
  profile->setObjectName(QLatin1String(profile_object_name));
  return profile;
}

PanelWebWindow::PanelWebWindow(const QUrl& page, const QString& kind, const QString& document_script,
                               QWebEngineProfile* profile)
    : QWidget(nullptr), view_(new QWebEngineView(this)), kind_(kind) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  resize(800, 500);

  auto* web_page = new QWebEnginePage(profile, view_);
  view_->setPage(web_page);
  set_document_script(document_script);
  connect(web_page, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            on_helper_ended(int(status), exit_code);
          });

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

  requested_ = page;
  view_->load(page);
}

PanelWebWindow::~PanelWebWindow() {
  QWebEngineProfile* profile = view_->page()->profile();
  delete view_;  // with its page, which must go before the profile
  view_ = nullptr;
  if (profile != shared_profile_if_made()) return;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != this && qobject_cast<PanelWebWindow*>(window) != nullptr) return;
  }
  delete profile;
}

PanelWebWindow* PanelWebWindow::find(const QString& kind) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* panel_window = qobject_cast<PanelWebWindow*>(window);
    if (panel_window != nullptr && panel_window->kind_ == kind && panel_window->view_ != nullptr) return panel_window;
  }
  return nullptr;
}

void PanelWebWindow::set_document_script(const QString& document_script) {
  if (document_script == document_script_ && !document_script.isEmpty()) return;
  document_script_ = document_script;
  QWebEngineScriptCollection& scripts = view_->page()->scripts();
  for (const QWebEngineScript& old : scripts.find(QStringLiteral("tavro-token"))) scripts.remove(old);
  if (document_script.isEmpty()) return;
  QWebEngineScript script;
  script.setName(QStringLiteral("tavro-token"));
  script.setSourceCode(document_script);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  scripts.insert(script);
}

void PanelWebWindow::open(const QUrl& page, const QString& document_script) {
  set_document_script(document_script);
  if (page != requested_) {
    requested_ = page;
    view_->load(page);
  }
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void PanelWebWindow::centre_over_main_window() {
  QRect area(QPoint(), size());
  QWidget* main_window = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() == u"root_view" && window->isVisible()) main_window = window;
  }
  if (main_window != nullptr) {
    area.moveCenter(main_window->frameGeometry().center());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area.moveCenter(screen->availableGeometry().center());
  } else {
    return;
  }
  move(area.topLeft());
}

void PanelWebWindow::on_helper_ended(int status, int exit_code) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;
  qCWarning(lc_screens) << "a panel page's web process ended (status" << status << "code" << exit_code
                        << "); its window is closed";
  // Later: the page's own signal handler is still running.
  QMetaObject::invokeMethod(this, [this] {
    close();
    show_toast(lookup(QStringLiteral("页面意外退出，窗口已关闭")));
  }, Qt::QueuedConnection);
}

}  // namespace tavro

QWidget* tavro_open_panel_web_window(const QUrl* page, const QString* document_script, const QString* kind,
                                     const QString* title) {
  if (auto* open = tavro::PanelWebWindow::find(*kind)) {
    open->setWindowTitle(*title);
    open->open(*page, *document_script);
    return open;
  }
  auto* profile = tavro::PanelWebWindow::shared_profile();
  auto* window = new tavro::PanelWebWindow(*page, *kind, *document_script, profile);
  window->setWindowTitle(*title);
  window->centre_over_main_window();
  window->show();
  return window;
}

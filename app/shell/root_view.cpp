#include "shell/root_view.hpp"

#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "widgets/progress_ring.hpp"
#include "shell/tab_shell.hpp"
#include "shell/theme_controller.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QLibraryInfo>
#include <QStackedLayout>
#include <QTranslator>

namespace tavro {

RootView::RootView(Screens screens, PreferencesStore& store, QWidget* parent)
    : QWidget(parent), screens_(std::move(screens)), store_(store) {
  setObjectName(QStringLiteral("root_view"));
  setWindowTitle(QStringLiteral("Tavro Pro"));
  setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_tray.png")));
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  progress_ = new QWidget(this);
  auto* centre = new QGridLayout(progress_);
  centre->addWidget(new ProgressRing(progress_), 0, 0, Qt::AlignCenter);
  stack_->addWidget(progress_);
  connect(&store_, &PreferencesStore::value_changed, this, [this](const QString& key) {
    if (key == preference_keys::language()) apply_language();
  });
}

RootView::~RootView() {
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

RootView* RootView::find() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* root = qobject_cast<RootView*>(window)) return root;
  }
  return nullptr;
}

QCoro::Task<void> RootView::start() {
  QPointer<RootView> self(this);
  apply_locale();

  // An if, not "?:": GCC 12 runs a co_await in an unchosen branch too.
  bool signed_in = false;
  if (screens_.is_signed_in) signed_in = co_await screens_.is_signed_in();
  if (!self) co_return;
  const auto* theme = ServiceRegistry::instance().find<ThemeController>();
  ThemeController::install(theme ? theme->theme_mode() : Theme::light);
  if (signed_in) {
    show_signed_in();
  } else {
    show_signed_out();
  }
}

void RootView::apply_locale() {
  const QString lan = store_.get_text(preference_keys::language(), QString());
  const QLocale locale = locale_from_lan(lan);
  QLocale::setDefault(locale);
  set_current_locale(locale);
  // The toolkit's own texts (dialog buttons, text-field menus) follow the locale too.
  if (translator_) {
    QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }
  auto translator = std::make_unique<QTranslator>();
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    translator_ = std::move(translator);
    QCoreApplication::installTranslator(translator_.get());
  }
}

void RootView::apply_language() {
  apply_locale();
  // Screens take their texts when they are built, so the shown one is built
  // again; the tab shell comes back on the tab it was on.
  if (current_) {
    const auto* shell = qobject_cast<TabShell*>(current_.data());
    const int tab = shell ? shell->selected_index() : 0;
    if (signed_in_shown_) {
      show_signed_in();
    } else {
      show_signed_out();
    }
    if (auto* rebuilt = qobject_cast<TabShell*>(current_.data()); rebuilt && tab != 0) rebuilt->select(tab);
  }
  emit language_changed();
}

void RootView::show_screen(std::unique_ptr<QWidget> screen) {
  if (!screen) return;
  QWidget* old = current_;
  current_ = screen.release();
  stack_->addWidget(current_);
  stack_->setCurrentWidget(current_);
  if (old) {
    stack_->removeWidget(old);
    old->deleteLater();
  }
  emit screen_changed(current_);
}

void RootView::show_signed_in() {
  if (!screens_.signed_in) return;
  signed_in_shown_ = true;
  show_screen(screens_.signed_in());
}

void RootView::show_signed_out() {
  if (!screens_.signed_out) return;
  signed_in_shown_ = false;
  show_screen(screens_.signed_out());
}

void RootView::closeEvent(QCloseEvent* event) {
  // Closing only hides: the tray icon and the running core stay.
  event->ignore();
  hide();
  emit close_requested();
}

}  // namespace tavro

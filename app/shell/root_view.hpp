#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QStackedLayout;
class QTranslator;

namespace tavro {

// The one window: sets the title, the locale and the theme, shows a progress
// ring until the sign-in answer is known, then the first screen. Screens replace
// each other through it.
class PreferencesStore;

class RootView : public QWidget {
  Q_OBJECT

 public:
  using ScreenBuilder = std::function<std::unique_ptr<QWidget>()>;

  struct Screens {
    std::function<QCoro::Task<bool>()> is_signed_in;
    ScreenBuilder signed_in;   // the tab shell
    ScreenBuilder signed_out;  // the sign-in screen
  };

  RootView(Screens screens, PreferencesStore& store, QWidget* parent = nullptr);
  ~RootView() override;

  // The root view among the application's windows, or null.
  static RootView* find();

  // Reads "lan" and the theme mode, waits for the sign-in answer and shows the
  // first screen by it.
  QCoro::Task<void> start();
  // Reads "lan" again and rebuilds the shown screen in its language; runs by
  // itself whenever "lan" is set, then emits language_changed.
  void apply_language();
  bool started() const { return current_ != nullptr; }

  // Replaces the shown screen; the old one is deleted.
  void show_screen(std::unique_ptr<QWidget> screen);
  void show_signed_in();
  void show_signed_out();
  QWidget* current_screen() const { return current_; }

 signals:
  // The window's close button was used; the window is hidden already.
  void close_requested();
  void screen_changed(QWidget* screen);
  // The locale follows a new "lan"; views that outlive screens set their texts again.
  void language_changed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void apply_locale();

  Screens screens_;
  PreferencesStore& store_;
  QStackedLayout* stack_;
  QWidget* progress_;
  QPointer<QWidget> current_;
  bool signed_in_shown_ = false;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace tavro

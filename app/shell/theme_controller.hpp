#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

namespace tavro {

class PreferencesStore;

enum class Theme { light, dark };
// What the user picked: one of the themes, or whatever the desktop prefers.
enum class ThemeChoice { light, dark, desktop };

// Applies the light or dark theme to the whole application and keeps the choice
// in the "dark_theme" preference.
class ThemeController : public QObject {
  Q_OBJECT

 public:
  explicit ThemeController(PreferencesStore& store, QObject* parent = nullptr);

  // The stored mode: the desktop's preference when the choice follows it,
  // otherwise "dark_theme" true gives dark, anything else light.
  Theme theme_mode() const;
  // The stored choice ("theme_choice"); without one, the theme "dark_theme" names.
  ThemeChoice choice() const;
  // Stores the choice and applies the theme it gives.
  void choose(ThemeChoice choice);
  // The desktop's colour-scheme preference (the settings portal); light when
  // the desktop states none.
  static Theme desktop_theme();
  // Restyles every window at once and stores the choice (not waited for).
  void apply(Theme theme);
  // What the tab shell runs when it starts: apply the stored mode again.
  void restore() { apply(theme_mode()); }
  Theme current() const { return current_; }

  // Restyles without storing; the root view uses it when it is built.
  static void install(Theme theme);
  static QPalette palette_for(Theme theme);
  // The Material blue of the light theme; the dark theme's accent.
  static QColor primary(Theme theme);
  // Font family of the light theme; stands for Noto Sans SC.
  static QString font_family() { return QStringLiteral("nssc"); }

 signals:
  void theme_changed(Theme theme);

 private:
  PreferencesStore& store_;
  Theme current_ = Theme::light;
};

}  // namespace tavro

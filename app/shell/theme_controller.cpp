#include "shell/theme_controller.hpp"

#include "base/is_desktop.hpp"
#include "base/preference_keys.hpp"
#include "base/preferences_store.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace tavro {

namespace {


// The toolkit's light and dark Material themes.
namespace light {
constexpr QRgb background = 0xFFFAFAFA;
constexpr QRgb surface = 0xFFFFFFFF;
constexpr QRgb text = 0xDD000000;
constexpr QRgb muted = 0x8A000000;
constexpr QRgb primary = 0xFF2196F3;  // Material blue 500; shades 50 #E3F2FD .. 900 #0D47A1
constexpr QRgb primary_light = 0xFFBBDEFB;
}  // namespace light

namespace dark {
constexpr QRgb background = 0xFF303030;
constexpr QRgb surface = 0xFF424242;
constexpr QRgb bar = 0xFF212121;
constexpr QRgb text = 0xFFFFFFFF;
constexpr QRgb muted = 0xB3FFFFFF;
constexpr QRgb accent = 0xFF64FFDA;
}  // namespace dark

void restyle_all() {
  // Widgets with style sheets keep their cached palette until polished again.
  for (QWidget* widget : QApplication::allWidgets()) {
    QEvent change(QEvent::PaletteChange);
    QCoreApplication::sendEvent(widget, &change);
    widget->update();
  }
}

}  // namespace

ThemeController::ThemeController(PreferencesStore& store, QObject* parent) : QObject(parent), store_(store) {}

Theme ThemeController::theme_mode() const {
  if (choice() == ThemeChoice::desktop) return desktop_theme();
  return store_.get_bool(preference_keys::dark_theme(), false) ? Theme::dark : Theme::light;
}

ThemeChoice ThemeController::choice() const {
  const QString stored = store_.get_text(preference_keys::theme_choice(), QString());
  if (stored == u"desktop") return ThemeChoice::desktop;
  if (stored == u"dark") return ThemeChoice::dark;
  if (stored == u"light") return ThemeChoice::light;
  return store_.get_bool(preference_keys::dark_theme(), false) ? ThemeChoice::dark : ThemeChoice::light;
}

void ThemeController::choose(ThemeChoice choice) {
  const QString name = choice == ThemeChoice::desktop ? QStringLiteral("desktop")
                       : choice == ThemeChoice::dark  ? QStringLiteral("dark")
                                                      : QStringLiteral("light");
  store_.set(preference_keys::theme_choice(), name);
  apply(choice == ThemeChoice::desktop ? desktop_theme() : choice == ThemeChoice::dark ? Theme::dark : Theme::light);
}

Theme ThemeController::desktop_theme() {
  QDBusMessage read = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  // A portal that is not running answers at once; one that hangs must not hold the window.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(read, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return Theme::light;
  QVariant value = reply.arguments().front();
  // The answer is a variant inside a variant.
  while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value.toUInt() == 1 ? Theme::dark : Theme::light;  // 1: prefers dark
}

void ThemeController::apply(Theme theme) {
  install(theme);
  current_ = theme;
  store_.set(preference_keys::dark_theme(), theme == Theme::dark);
  emit theme_changed(theme);
}

QColor ThemeController::primary(Theme theme) {
  return QColor::fromRgba(theme == Theme::dark ? dark::accent : light::primary);
}

QPalette ThemeController::palette_for(Theme theme) {
  QPalette p;
  const bool is_dark = theme == Theme::dark;
  const QColor background = QColor::fromRgba(is_dark ? dark::background : light::background);
  const QColor surface = QColor::fromRgba(is_dark ? dark::surface : light::surface);
  const QColor text = QColor::fromRgba(is_dark ? dark::text : light::text);
  const QColor muted = QColor::fromRgba(is_dark ? dark::muted : light::muted);
  p.setColor(QPalette::Window, background);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, surface);
  p.setColor(QPalette::AlternateBase, is_dark ? QColor::fromRgba(dark::bar) : QColor::fromRgba(light::primary_light));
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, muted);
  p.setColor(QPalette::Button, surface);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::ToolTipBase, is_dark ? surface : QColor(0x61, 0x61, 0x61));
  p.setColor(QPalette::ToolTipText, QColor(Qt::white));
  p.setColor(QPalette::Highlight, primary(theme));
  p.setColor(QPalette::HighlightedText, is_dark ? QColor(Qt::black) : QColor(Qt::white));
  p.setColor(QPalette::Link, primary(theme));
  p.setColor(QPalette::Mid, is_dark ? QColor(0x5A, 0x5A, 0x5A) : QColor(0xE0, 0xE0, 0xE0));
  p.setColor(QPalette::Disabled, QPalette::Text, muted);
  p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
  p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
  return p;
}

void ThemeController::install(Theme theme) {
  if (QApplication::style()->name().compare(u"fusion", Qt::CaseInsensitive) != 0) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }
  // "nssc" is the family the screens ask for; Noto Sans SC draws it, which
  // fonts-noto-cjk installs as "Noto Sans CJK SC".
  if (QFont::substitutes(font_family()).isEmpty()) {
    QFont::insertSubstitutions(font_family(), {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")});
  }
  static const QFont system_font = QApplication::font();
  if (theme == Theme::light && is_desktop()) {
    QFont font(font_family());
    font.setPointSizeF(system_font.pointSizeF());
    QApplication::setFont(font);
  } else {
    QApplication::setFont(system_font);
  }
  QApplication::setPalette(palette_for(theme));
  restyle_all();
}

}  // namespace tavro

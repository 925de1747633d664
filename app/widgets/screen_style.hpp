#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace tavro {

// The screens' shared look: the Material blue, one radius, one set of sizes, so
// every screen reads as one app in both themes (colours come from the palette).
namespace screen_style {

inline const QColor primary{0x21, 0x96, 0xF3};
inline const QColor primary_dark{0x19, 0x76, 0xD2};
inline const QColor error{0xE5, 0x39, 0x35};
inline const QColor success{0x43, 0xA0, 0x47};
inline constexpr int radius = 8;
inline constexpr int spacing = 12;

void make_primary(QPushButton* button);
void make_text_button(QPushButton* button);
void make_outlined(QPushButton* button);
void set_font(QWidget* widget, int pixel_size, int weight);
QString field_style();
// Thin, rounded scroll bars that suit both themes.
QString scroll_style();
// A ring that shows which control the keyboard is on: a style sheet rule for
// `selector` in its focused state, with the control's own corner radius.
QString focus_ring(const QString& selector, int corner_radius);
// The ring's colour: dark blue, clear on the light blues and on both themes.
inline const QColor focus_colour{0x0D, 0x47, 0xA1};
// The theme's text colour at `alpha` (secondary texts, hairlines).
QColor muted_text(const QWidget* widget, int alpha = 150);

}  // namespace screen_style

}  // namespace tavro

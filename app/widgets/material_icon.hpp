#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tavro {

// The Material Icons glyphs the screens name by their font code point, drawn
// from the Material Design SVGs bundled as resources.
//   U+E037 ac_unit, U+E047 add, U+E13E card_giftcard,
//   U+F636 check (rounded), U+F63B chevron_right (rounded),
//   U+F00B8 power_settings_new (rounded)

// The resource path of the glyph's SVG, or empty for a code point not bundled.
QString material_icon_path(char32_t code_point);

// The glyph tinted in `colour`, `size` logical pixels square (sharp on high-DPI
// screens). A null pixmap for a code point not bundled.
QPixmap material_pixmap(char32_t code_point, const QColor& colour, int size);
QIcon material_icon(char32_t code_point, const QColor& colour, int size);

// Any SVG (a resource or a file) drawn at `size`; tinted when `tint` is valid.
QPixmap svg_pixmap(const QString& path, int size, const QColor& tint = QColor());

}  // namespace tavro

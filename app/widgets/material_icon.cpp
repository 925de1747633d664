#include "widgets/material_icon.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <utility>

namespace tavro {

namespace {

struct Glyph {
  char32_t code_point;
  const char* path;
};

// Code points of the toolkit's Material Icons font.
constexpr std::array kGlyphs{
    Glyph{0xE037, ":/material/filled/ac_unit.svg"},
    Glyph{0xE047, ":/material/filled/add.svg"},
    Glyph{0xE13E, ":/material/filled/card_giftcard.svg"},
    Glyph{0xF636, ":/material/round/check.svg"},
    Glyph{0xF63B, ":/material/round/chevron_right.svg"},
    Glyph{0xF00B8, ":/material/round/power_settings_new.svg"},
    Glyph{0xF00E9, ":/material/round/refresh.svg"},
    Glyph{0xF01B5, ":/material/round/speed.svg"},
};

}  // namespace

QString material_icon_path(char32_t code_point) {
  for (const Glyph& glyph : kGlyphs) {
    if (glyph.code_point == code_point) return QString::fromLatin1(glyph.path);
  }
  return {};
}

QPixmap svg_pixmap(const QString& path, int size, const QColor& tint) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid() || size <= 0) return {};
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    if (tint.isValid()) {
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(pixmap.rect(), tint);
    }
  }
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QPixmap material_pixmap(char32_t code_point, const QColor& colour, int size) {
  const QString path = material_icon_path(code_point);
  if (path.isEmpty()) return {};
  return svg_pixmap(path, size, colour.isValid() ? colour : QColor(Qt::black));
}

QIcon material_icon(char32_t code_point, const QColor& colour, int size) {
  const QPixmap pixmap = material_pixmap(code_point, colour, size);
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

}  // namespace tavro

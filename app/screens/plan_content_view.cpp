#include "screens/plan_content_view.hpp"

#include <QTextDocument>

#include <cmath>

namespace tavro {

PlanContentView::PlanContentView(const QString& html, QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("plan_content"));
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("background: transparent;"));
  document()->setDocumentMargin(0);
  QFont body = font();
  body.setPixelSize(16);
  document()->setDefaultFont(body);
  setHtml(html);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QVariant PlanContentView::loadResource(int, const QUrl&) { return {}; }

int PlanContentView::heightForWidth(int width) const {
  QTextDocument* doc = document();
  const qreal saved = doc->textWidth();
  doc->setTextWidth(width);
  const int height = static_cast<int>(std::ceil(doc->size().height()));
  doc->setTextWidth(saved);
  return height;
}

void PlanContentView::set_text_width(int width) { setFixedSize(width, heightForWidth(width)); }

}  // namespace tavro

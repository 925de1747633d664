#pragma once

#include <QTextBrowser>

namespace tavro {

// The panel's plan description as rich text. It loads nothing: no remote or
// local images, no style sheets, and links do not navigate; Qt's rich text runs
// no scripts.
class PlanContentView : public QTextBrowser {
  Q_OBJECT

 public:
  explicit PlanContentView(const QString& html, QWidget* parent = nullptr);

  QVariant loadResource(int type, const QUrl& name) override;
  int heightForWidth(int width) const override;
  // Fixes the view to `width` and the height its text needs there.
  void set_text_width(int width);
};

}  // namespace tavro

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
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tavro

#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

namespace tavro {

// One node of a group: a bar in its latency colour, its name and its latency.
class NodeChip : public QFrame {
  Q_OBJECT

public:
  NodeChip(const QString& name, int delay_ms, bool selected, QWidget* parent = nullptr);

  // Red for a failed measurement, grey for none, then green, light blue, blue
  // and orange as the latency grows.
  static QColor latency_colour(int delay_ms);
  // Empty for no measurement, else "<ms>ms" (so a failure reads "-1ms").
  static QString latency_text(int delay_ms);
  // A node the engine left out: greyed and inert, its type under the name and
  // the engine's reason as the tooltip.
  static NodeChip* left_out(const QString& name, const QString& type, const QString& reason, QWidget* parent);

  const QString& name() const { return name_; }

signals:
  void tapped(const QString& name);

protected:
  // Space and Enter choose the chip, as a click does.
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QString name_;
};

}  // namespace tavro

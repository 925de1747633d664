#pragma once

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>

class QVBoxLayout;

namespace tavro {

class CoreService;

// The selector groups of the current mode with their nodes: pick a node,
// measure a group's latency, download the subscription again.
class NodeSelectionScreen : public QWidget {
  Q_OBJECT

public:
  explicit NodeSelectionScreen(CoreService* core, QWidget* parent = nullptr);

  static constexpr std::chrono::milliseconds fold_duration{200};

signals:
  void back_requested();

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void rebuild_groups();
  void rebuild_chips();
  QWidget* group_card(const QString& group);
  QWidget* left_out_card();
  void fill_chips(QWidget* body, const QString& group);
  void select(const QString& group, const QString& node);
  void test_latency(const QStringList& nodes);
  void update_nodes();
  void toggle(const QString& group);
  static void animate_fold(QWidget* body, bool fold);

  QPointer<CoreService> core_;
  QVBoxLayout* groups_layout_ = nullptr;
  QSet<QString> folded_;
  QList<QPair<QString, QPointer<QWidget>>> bodies_;
};

}  // namespace tavro

#pragma once

#include "panel/plan_record.hpp"
#include "screens/panel_links.hpp"

#include <QList>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QScrollArea;

namespace tavro {

class FlowLayout;

// The store tab: one card per plan in the order given, flowing left to right
// in a vertically scrolling area. Empty while there are no plans.
class StoreScreen : public QWidget {
  Q_OBJECT

 public:
  explicit StoreScreen(PanelLinks links, QWidget* parent = nullptr);

  // Replaces the cards with one per plan.
  void set_plans(const QList<PlanRecord>& plans);
  int card_count() const;

 private:
  QCoro::Task<> open_plan(qint64 plan_id);

  PanelLinks links_;
  QWidget* cards_;
  FlowLayout* flow_;
};

}  // namespace tavro

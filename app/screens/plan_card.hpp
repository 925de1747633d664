#pragma once

#include "panel/plan_record.hpp"
#include "widgets/card_frame.hpp"

namespace tavro {

// One plan of the store: name, price box, description and "立即订阅". The whole
// card acts like its button. A plan missing a name, price or description shows
// what it has; without an id there is no page to open, so it is not clickable.
class PlanCard : public CardFrame {
  Q_OBJECT

 public:
  static constexpr int card_width = 300;

  explicit PlanCard(const PlanRecord& plan, QWidget* parent = nullptr);

 signals:
  void open_requested(qint64 plan_id);
};

}  // namespace tavro

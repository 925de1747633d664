#pragma once

#include "panel/subscription_record.hpp"
#include "screens/card_frame.hpp"

#include <QDateTime>

namespace tavro {

// The personal centre's subscription summary: plan, expiry and traffic; without
// a plan, a button that switches the tab shell to the store. `now` is the clock
// reading the expiry line is worked out against.
class SubscriptionCard : public CardFrame {
  Q_OBJECT

 public:
  explicit SubscriptionCard(const SubscriptionRecord& subscription,
                            const QDateTime& now = QDateTime::currentDateTime(),
                            QWidget* parent = nullptr);

  static constexpr int store_tab = 1;
};

}  // namespace tavro

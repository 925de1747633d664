#pragma once

#include "base/qt_scheduler.hpp"
#include "core/subscription_usage.hpp"
#include "panel/subscription_record.hpp"
#include "widgets/card_frame.hpp"

#include <QDateTime>

namespace tavro {

// The personal centre's subscription summary: plan, expiry and traffic; without
// a plan, a button that switches the tab shell to the store. The expiry line is
// worked out against `clock`'s reading when the card is built. The traffic and expiry follow
// the figures the core service last had from the subscription's server.
class SubscriptionCard : public CardFrame {
  Q_OBJECT

 public:
  explicit SubscriptionCard(const SubscriptionRecord& subscription,
                            const Scheduler& clock = system_scheduler(),
                            QWidget* parent = nullptr);

  static constexpr int store_tab = 1;

  // The record with the traffic and expiry the subscription's server last sent, where it sent them.
  static SubscriptionRecord with_usage(SubscriptionRecord record, const std::optional<SubscriptionUsage>& usage);

 private:
  void show_figures(const SubscriptionRecord& subscription);

  SubscriptionRecord record_;
  QDateTime now_;
  QWidget* figures_ = nullptr;
};

}  // namespace tavro

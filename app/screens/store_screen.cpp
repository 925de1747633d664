#include "screens/store_screen.hpp"

#include "screens/panel_address.hpp"
#include "screens/plan_card.hpp"
#include "widgets/flow_layout.hpp"
#include "widgets/screen_style.hpp"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavro {

StoreScreen::StoreScreen(PanelLinks links, QWidget* parent)
    : QWidget(parent), links_(std::move(links)) {
  setObjectName(QStringLiteral("store_screen"));
  // Paints its own backdrop so it looks the same in any host.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setBackgroundRole(QPalette::Window);
  scroll->verticalScrollBar()->setStyleSheet(screen_style::scroll_style());
  cards_ = new QWidget(scroll);
  cards_->setObjectName(QStringLiteral("store_cards"));
  flow_ = new FlowLayout(cards_, 20);
  flow_->setContentsMargins(24, 24, 24, 24);
  scroll->setWidget(cards_);
  layout->addWidget(scroll);
}

void StoreScreen::set_plans(const QList<PlanRecord>& plans) {
  while (QLayoutItem* item = flow_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const PlanRecord& plan : plans) {
    auto* card = new PlanCard(plan, cards_);
    connect(card, &PlanCard::open_requested, this, [this](qint64 id) { open_plan(id); });
    flow_->addWidget(card);
  }
  flow_->invalidate();
}

int StoreScreen::card_count() const { return flow_->count(); }

QCoro::Task<> StoreScreen::open_plan(qint64 plan_id) {
  QPointer<StoreScreen> self(this);
  // A copy: the coroutine must not run from a function object that can go away.
  const auto find_base_url = links_.find_base_url;
  const std::optional<QString> base = co_await find_base_url();
  if (!self) {
    co_return;
  }
  std::optional<QString> address;
  if (base) {
    address = plan_page_address(*base, plan_id);
  }
  open_panel_address(links_, address, this);
}

}  // namespace tavro

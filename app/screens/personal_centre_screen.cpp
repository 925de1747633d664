#include "screens/personal_centre_screen.hpp"

#include "base/log_categories.hpp"
#include "base/text_lookup.hpp"
#include "panel/account_service.hpp"
#include "screens/avatar_loader.hpp"
#include "screens/avatar_view.hpp"
#include "screens/subscription_card.hpp"
#include "widgets/card_frame.hpp"
#include "widgets/material_icon.hpp"
#include "widgets/screen_style.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavro {

const PersonalCentreScreen::Entry PersonalCentreScreen::entries[5] = {
    {"我的订单", [](const AccountService& a) { return a.order_page_url(); }},
    {"我的工单", [](const AccountService& a) { return a.ticket_page_url(); }},
    {"我的余额", [](const AccountService& a) { return a.profile_page_url(); }},
    {"我的邀请", [](const AccountService& a) { return a.invite_page_url(); }},
    {"流量明细", [](const AccountService& a) { return a.traffic_page_url(); }},
};

namespace {

CardFrame* entry_tile(QWidget* parent, const QString& label) {
  auto* tile = new CardFrame(parent, true);
  tile->setObjectName(QStringLiteral("entry"));
  tile->setMinimumHeight(92);
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(8, 14, 8, 12);
  column->setSpacing(8);
  auto* icon = new QLabel(tile);
  icon->setPixmap(material_pixmap(0xE037, screen_style::primary, 28));
  icon->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(label, tile);
  text->setObjectName(QStringLiteral("entry_label"));
  text->setAlignment(Qt::AlignCenter);
  text->setStyleSheet(QStringLiteral("color: #808080; font-size: 15px;"));
  column->addWidget(icon);
  column->addWidget(text);
  return tile;
}

}  // namespace

PersonalCentreScreen::PersonalCentreScreen(AccountService& account, Environment environment,
                                           QWidget* parent)
    : QWidget(parent), account_(&account), environment_(std::move(environment)) {
  setObjectName(QStringLiteral("personal_centre_screen"));
  // Paints its own backdrop so it looks the same in any host.
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* title_bar = new QLabel(lookup(QStringLiteral("个人中心")), this);
  title_bar->setObjectName(QStringLiteral("title_bar"));
  title_bar->setFixedHeight(52);
  title_bar->setContentsMargins(24, 0, 24, 0);
  screen_style::set_font(title_bar, 18, 700);
  title_bar->setAutoFillBackground(true);
  title_bar->setStyleSheet(QStringLiteral("QLabel#title_bar { background: rgba(33, 150, 243, 38); }"));
  outer->addWidget(title_bar);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setBackgroundRole(QPalette::Window);
  scroll->verticalScrollBar()->setStyleSheet(screen_style::scroll_style());
  auto* body = new QWidget(scroll);
  body->setObjectName(QStringLiteral("personal_body"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(16);

  auto* identity = new QHBoxLayout;
  identity->setSpacing(14);
  avatar_ = new AvatarView(56, body);
  email_ = new QLabel(body);
  email_->setObjectName(QStringLiteral("email"));
  screen_style::set_font(email_, 16, 600);
  email_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  identity->addWidget(avatar_);
  identity->addWidget(email_, 1);
  column->addLayout(identity);

  card_slot_ = new QVBoxLayout;
  card_slot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(card_slot_);

  auto* grid = new QGridLayout;
  grid->setSpacing(screen_style::spacing);
  const int columns = environment_.desktop ? 5 : 3;
  for (int i = 0; i < 5; ++i) {
    CardFrame* tile = entry_tile(body, lookup(QString::fromUtf8(entries[i].label)));
    grid->addWidget(tile, i / columns, i % columns);
    connect(tile, &CardFrame::clicked, this, [this, i] {
      if (!account_) {
        return;
      }
      open_panel_address(environment_.links, entries[i].address(*account_), this);
    });
  }
  for (int c = 0; c < columns; ++c) {
    grid->setColumnStretch(c, 1);
  }
  column->addLayout(grid);
  column->addStretch(1);

  if (environment_.open_settings) {
    auto* settings_button = new QPushButton(lookup(QStringLiteral("设置")), body);
    settings_button->setObjectName(QStringLiteral("open_settings"));
    settings_button->setFixedSize(400, 40);
    screen_style::make_outlined(settings_button);
    column->addWidget(settings_button, 0, Qt::AlignHCenter);
    connect(settings_button, &QPushButton::clicked, this, [this] { environment_.open_settings(); });
  }

  auto* sign_out_button = new QPushButton(lookup(QStringLiteral("退出登录")), body);
  sign_out_button->setObjectName(QStringLiteral("sign_out"));
  sign_out_button->setFixedSize(400, 40);
  screen_style::make_outlined(sign_out_button);
  sign_out_button->setStyleSheet(sign_out_button->styleSheet()
                                     .replace(QStringLiteral("#2196F3"), QStringLiteral("#E53935"))
                                     .replace(QStringLiteral("rgba(33, 150, 243,"),
                                              QStringLiteral("rgba(229, 57, 53,")));
  column->addWidget(sign_out_button, 0, Qt::AlignHCenter);
  connect(sign_out_button, &QPushButton::clicked, this, [this] { sign_out(); });

  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  connect(&account, &AccountService::user_changed, this, &PersonalCentreScreen::show_user);
  connect(&account, &AccountService::subscription_changed, this,
          &PersonalCentreScreen::show_subscription);
  show_user();
  show_subscription();
}

void PersonalCentreScreen::show_user() {
  const auto& user = account_->user();
  const QString email = user && user->email ? *user->email : QString();
  email_->setText(email);
  if (environment_.avatars != nullptr) {
    avatar_->show_avatar(*environment_.avatars,
                         AvatarLoader::avatar_address(environment_.avatar_base, email), email);
  }
}

void PersonalCentreScreen::show_subscription() {
  delete card_;
  card_ = nullptr;
  // Before the first subscription arrives the card shows its no-plan form.
  card_ = new SubscriptionCard(account_->subscription().value_or(SubscriptionRecord{}), system_scheduler(), this);
  card_slot_->addWidget(card_);
}

QCoro::Task<> PersonalCentreScreen::sign_out() {
  if (signing_out_) {
    co_return;
  }
  signing_out_ = true;
  QPointer<PersonalCentreScreen> self(this);
  // Copies: a coroutine must not run from a function object that can go away.
  const auto do_sign_out = environment_.sign_out;
  const auto show_signed_out = environment_.show_signed_out;
  co_await do_sign_out();
  if (!self) {
    co_return;
  }
  self->signing_out_ = false;
  show_signed_out();
}

}  // namespace tavro

#pragma once

#include "screens/panel_links.hpp"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace tavro {

class AccountService;
class AvatarLoader;
class AvatarView;

// The "我的" tab: who is signed in, the subscription card, the five panel
// pages and sign-out. It follows the account service's values as they change.
class PersonalCentreScreen : public QWidget {
  Q_OBJECT

 public:
  struct Environment {
    PanelLinks links;
    AvatarLoader* avatars = nullptr;
    QString avatar_base;
    bool desktop = true;
    // The sign-out sequence; it always ends, whatever fails inside it.
    std::function<QCoro::Task<>()> sign_out;
    // Window to 400 x 600 and the sign-in screen in place of the tab shell.
    std::function<void()> show_signed_out;
    // The settings window; empty: no settings entry.
    std::function<void()> open_settings = {};
  };

  struct Entry {
    const char* label;
    std::optional<QString> (*address)(const AccountService&);
  };
  static const Entry entries[5];

  PersonalCentreScreen(AccountService& account, Environment environment,
                       QWidget* parent = nullptr);
  PersonalCentreScreen(const PersonalCentreScreen&) = delete;
  PersonalCentreScreen& operator=(const PersonalCentreScreen&) = delete;

  QCoro::Task<> sign_out();

 private:
  void show_user();
  void show_subscription();

  QPointer<AccountService> account_;
  Environment environment_;
  QLabel* email_;
  AvatarView* avatar_;
  QVBoxLayout* card_slot_;
  QWidget* card_ = nullptr;
  bool signing_out_ = false;
};

}  // namespace tavro

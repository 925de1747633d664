#pragma once

#include "panel/panel_client.hpp"
#include "panel/subscription_record.hpp"
#include "panel/user_record.hpp"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavro {

class PanelConnection;
class PreferencesStore;

// A sign-in's outcome for the screen: signed in, refused by the panel, or the
// panel out of reach.
struct SignInResult {
  bool signed_in = false;
  bool unreachable = false;

  explicit operator bool() const { return signed_in; }
};

// The user's standing with the panel: the auth token, the user, the
// subscription and the addresses of five panel pages. Lives for the process.
class AccountService : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> token READ token NOTIFY token_changed)
  Q_PROPERTY(std::optional<tavro::UserRecord> user READ user NOTIFY user_changed)
  Q_PROPERTY(std::optional<tavro::SubscriptionRecord> subscription READ subscription NOTIFY subscription_changed)
  Q_PROPERTY(std::optional<QString> order_page_url READ order_page_url NOTIFY order_page_url_changed)
  Q_PROPERTY(std::optional<QString> ticket_page_url READ ticket_page_url NOTIFY ticket_page_url_changed)
  Q_PROPERTY(std::optional<QString> profile_page_url READ profile_page_url NOTIFY profile_page_url_changed)
  Q_PROPERTY(std::optional<QString> invite_page_url READ invite_page_url NOTIFY invite_page_url_changed)
  Q_PROPERTY(std::optional<QString> traffic_page_url READ traffic_page_url NOTIFY traffic_page_url_changed)

 public:
  explicit AccountService(PreferencesStore& preferences, PanelConnection& connection,
                          QObject* parent = nullptr);
  ~AccountService() override;
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // The registered form: the service once `initialise` has completed.
  static QCoro::Task<std::unique_ptr<AccountService>> create(PreferencesStore& preferences,
                                                             PanelConnection& connection);

  const std::optional<QString>& token() const { return token_; }
  const std::optional<UserRecord>& user() const { return user_; }
  const std::optional<SubscriptionRecord>& subscription() const { return subscription_; }
  const std::optional<QString>& order_page_url() const { return page_urls_[0]; }
  const std::optional<QString>& ticket_page_url() const { return page_urls_[1]; }
  const std::optional<QString>& profile_page_url() const { return page_urls_[2]; }
  const std::optional<QString>& invite_page_url() const { return page_urls_[3]; }
  const std::optional<QString>& traffic_page_url() const { return page_urls_[4]; }

  // The held token, else the stored one when it is not "".
  std::optional<QString> current_token();
  // Fetches the subscription with a token, then schedules the user and the
  // page addresses without waiting for them.
  QCoro::Task<> initialise();
  QCoro::Task<std::optional<UserRecord>> current_user();
  // Worked out once per process.
  QCoro::Task<bool> is_signed_in();
  // Signed in when the panel issued a token and it was stored.
  QCoro::Task<SignInResult> sign_in(QString email, QString password);
  void store_token(const QString& token);
  // None when registered, else the text to show. Stores nothing.
  QCoro::Task<std::optional<QString>> register_account(QString email, QString password,
                                                       QString invite_code);

  // Sign-out's account steps: the token goes (held and stored as ""), and the user.
  void clear_token();
  void clear_user();

  PanelClient& client() { return client_; }

 signals:
  void token_changed();
  void user_changed();
  void subscription_changed();
  void order_page_url_changed();
  void ticket_page_url_changed();
  void profile_page_url_changed();
  void invite_page_url_changed();
  void traffic_page_url_changed();

 private:
  QCoro::Task<> follow_up();
  void assign_token(std::optional<QString> token);
  void assign_user(std::optional<UserRecord> user);
  void assign_page_url(int index, std::optional<QString> url);

  PreferencesStore& preferences_;
  PanelConnection& connection_;
  std::optional<QString> token_;
  std::optional<UserRecord> user_;
  std::optional<SubscriptionRecord> subscription_;
  std::optional<QString> page_urls_[5];
  PanelClient client_;
  std::optional<bool> signed_in_;
};

}  // namespace tavro

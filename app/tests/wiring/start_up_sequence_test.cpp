/*
 * Checks the order, the conditions and the failure handling of StartUpSequence, and the error box
 * shown for a failed step. A StartUp object builds a table of seven steps whose services are small
 * local types; running a step appends its name to a shared list, and the tests compare that list
 * with the expected one. The stored token drives the run: the preferences are loaded, the account
 * step derives signed_in from the token, and the core step's condition reads signed_in back from
 * the registry.
 */
#include "base/is_desktop.hpp"
#include "base/preferences_store.hpp"
#include "base/service_registry.hpp"
#include "base/text_lookup.hpp"
#include "shell/start_up_error_box.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "wiring/start_up_sequence.hpp"

#include <QPushButton>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using namespace tavro;

// Empty types are enough here, because the registry is asked for a service by its type alone.
struct NotificationService {};
struct AccountService {
  bool signed_in = false;
};
struct CoreService {};
struct PlansService {};
struct LaunchAtLoginService {};
struct ThemeController {};

template <class T>
std::function<QCoro::Task<std::unique_ptr<T>>()> recording(QStringList* order, QString name, bool fail = false) {
  // The name is recorded when the step runs, not when the table is built, and before the outcome
  // is decided, so a failing step still shows up in the list. A null pointer is how a factory
  // reports failure. The list is held by pointer and must outlive the returned function.
  return [order, name, fail]() -> QCoro::Task<std::unique_ptr<T>> {
    order->append(name);
    if (fail) co_return std::unique_ptr<T>{};
    co_return std::make_unique<T>();
  };
}

// The start-up table with stand-in services: the preferences decide the token,
// the account service whether the user is signed in.
struct StartUp {
  // The steps capture this and the addresses of members, so a StartUp has to stay where it was
  // built. The failing name takes effect for NotificationService and CoreService; the other steps
  // do not look at it.
  explicit StartUp(const std::optional<QString>& token, const QString& failing = {}) {
    auto credentials = std::make_unique<MemoryCredentialStore>();
    // No token leaves the credential store without an entry, which is a different case from an
    // entry holding an empty text. The value goes in now because the store is moved into the
    // preferences next.
    if (token) credentials->values().insert("token", *token);
    preferences = std::make_unique<PreferencesStore>(dir.filePath("preferences.ini"), std::move(credentials));

    // Has to run before the account step, which reads the token from these preferences.
    sequence.add({"PreferencesStore", {}, [this] {
                    order << "PreferencesStore";
                    return preferences->load();
                  }});
    sequence.add(service_step<NotificationService>(
        "NotificationService", recording<NotificationService>(&order, "NotificationService", failing == "NotificationService"), {},
        registry));
    sequence.add(service_step<AccountService>(
        "AccountService",
        [this]() -> QCoro::Task<std::unique_ptr<AccountService>> {
          order << "AccountService";
          auto account = std::make_unique<AccountService>();
          // A missing token falls back to the empty default, so it counts as signed out just as an
          // empty one does.
          account->signed_in = !preferences->get_text("token", "").isEmpty();
          co_return account;
        },
        {}, registry));
    // The condition dereferences the registered AccountService, so this step must stay behind the
    // account step and the condition may be asked only once that step has succeeded.
    sequence.add(service_step<CoreService>(
        "CoreService", recording<CoreService>(&order, "CoreService", failing == "CoreService"),
        [this] { return registry.find<AccountService>()->signed_in; }, registry));
    sequence.add(service_step<PlansService>("PlansService", recording<PlansService>(&order, "PlansService"), {}, registry));
    sequence.add(service_step<LaunchAtLoginService>(
        "LaunchAtLoginService", recording<LaunchAtLoginService>(&order, "LaunchAtLoginService"), is_desktop, registry));
    sequence.add(service_step<ThemeController>("ThemeController", recording<ThemeController>(&order, "ThemeController"),
                                               {}, registry));
  }

  // Members are destroyed in reverse order, so the preferences go before the directory that holds
  // their file.
  QTemporaryDir dir;
  std::unique_ptr<PreferencesStore> preferences;
  ServiceRegistry registry;
  StartUpSequence sequence;
  QStringList order;
};

// The full run in table order. A step added to or moved in StartUp must be changed here too, and
// StopsAtTheFailingStep counts positions in this list.
const QStringList kSignedIn = {"PreferencesStore", "NotificationService", "AccountService", "CoreService",
                               "PlansService",     "LaunchAtLoginService", "ThemeController"};

TEST(StartUpSequence, RunsTheStepsInOrderCoreOnlyWhenSignedIn) {
  QStringList signed_out = kSignedIn;
  signed_out.removeAll("CoreService");
  struct Case {
    const char* name;
    std::optional<QString> token;
    QStringList expected;
  };
  // With "tok" the expected list has seven names; without a token or with an empty one CoreService
  // drops out and six remain.
  const std::vector<Case> cases = {
      {"stored token", QString("tok"), kSignedIn},
      {"no token", std::nullopt, signed_out},
      {"empty token", QString(""), signed_out},
  };
  for (const auto& c : cases) {
    StartUp start(c.token);
    const auto result = QCoro::waitFor(start.sequence.run());
    // A step skipped by its condition is not a failure: the signed-out runs must end ok as well.
    EXPECT_TRUE(result.ok) << c.name;
    EXPECT_TRUE(result.failed_step.isEmpty()) << c.name;
    EXPECT_EQ(start.order, c.expected) << c.name;
    EXPECT_EQ(start.registry.has<CoreService>(), c.expected.contains("CoreService")) << c.name;
    EXPECT_TRUE(start.registry.has<ThemeController>()) << c.name;
  }
}

TEST(StartUpSequence, StopsAtTheFailingStep) {
  StartUp start(QString("tok"), "CoreService");
  const auto result = QCoro::waitFor(start.sequence.run());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, "CoreService");
  // The first four names end with CoreService itself, which was recorded before it returned null.
  EXPECT_EQ(start.order, kSignedIn.mid(0, 4));
  // What came before stays registered; nothing after is created.
  EXPECT_TRUE(start.registry.has<AccountService>());
  EXPECT_FALSE(start.registry.has<CoreService>());
  EXPECT_FALSE(start.registry.has<PlansService>());
}

TEST(StartUpSequence, ThrowingStepFailsLikeAFalseOne) {
  StartUpSequence sequence;
  QStringList order;
  // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
  // exception is therefore kept in the task and surfaces when the task is awaited, not at the
  // call.
  sequence.add({"first", {}, []() -> QCoro::Task<bool> {
                  throw std::runtime_error("broken");
                  co_return true;
                }});
  sequence.add({"second", {}, [&order]() -> QCoro::Task<bool> {
                  order << "second";
                  co_return true;
                }});
  const auto result = QCoro::waitFor(sequence.run());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failed_step, "first");
  EXPECT_TRUE(order.isEmpty());
}

TEST(StartUpSequence, ErrorWindowNamesTheStep) {
  const auto box = make_start_up_error_box("AccountService");
  EXPECT_TRUE(box->text().contains("AccountService"));
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
}

// A step that fails before the root view has set the language still speaks
// the one the user chose, once the preferences are read.
TEST(StartUpSequence, ErrorWindowSpeaksTheChosenLanguage) {
  QTemporaryDir dir;
  PreferencesStore preferences(dir.filePath("preferences.ini"), std::make_unique<MemoryCredentialStore>());
  EXPECT_TRUE(QCoro::waitFor(preferences.load()));
  QCoro::waitFor(preferences.set("lan", "en_US"));
  const QLocale before = current_locale();
  // The process-wide locale is set to Chinese so that English texts can come only from the stored
  // preference.
  set_current_locale(QLocale(QLocale::Chinese, QLocale::China));
  const auto box = make_start_up_error_box("CoreService", {}, &preferences);
  // Restored before the checks, so later tests see the earlier locale even when one of them fails.
  set_current_locale(before);
  EXPECT_EQ(box->text(), "Tavro Pro could not start: the start-up step \"CoreService\" failed.");
  EXPECT_EQ(box->button(QMessageBox::Close)->text(), "Close");
}

}  // namespace

#include "shell/update_check.hpp"

#include "fake_panel.hpp"

#include <QDialog>
#include <QElapsedTimer>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavro::UpdateCheck;

// One version endpoint on a loopback port: answers `body` with `status`, counts hits.
struct Endpoint {
  explicit Endpoint(QByteArray answer, int answer_status = 200, QByteArray type = "application/json")
      : body(std::move(answer)), status(answer_status), mime(std::move(type)) {
    server.route("/api/pro_version_info", [this](const QHttpServerRequest& request) {
      ++hits;
      query = QUrlQuery(request.url());
      return QHttpServerResponse(mime, body, static_cast<QHttpServerResponse::StatusCode>(status));
    });
    port = server.listen(QHostAddress::LocalHost, 0);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

  QHttpServer server;
  QByteArray body;
  int status;
  QByteArray mime;
  int port = 0;
  int hits = 0;
  QUrlQuery query;
};

QList<QUrl> urls(const std::vector<Endpoint*>& endpoints) {
  QStringList hosts;
  for (auto* e : endpoints) hosts << e->base();
  return UpdateCheck::endpoints_for(hosts, QStringLiteral("tok"), QStringLiteral("linux"));
}

const QByteArray kOffer = R"({"macos":{"9.0.0":"https://example.test/mac"},"linux":{"2.0.0":"https://example.test/get?x=1","1.5.0":"https://example.test/old"}})";

TEST(UpdateCheckTest, FirstAnsweringEndpointWinsAndIsKept) {
  Endpoint down("oops", 500);
  Endpoint second(kOffer);
  Endpoint third(kOffer);
  UpdateCheck check(urls({&down, &second, &third}), QStringLiteral("1.0.0"));

  const auto info = QCoro::waitFor(check.fetch_version_info());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->front().first, QStringLiteral("2.0.0")) << "the first member in the answer's own order";
  EXPECT_EQ(down.hits, 1);
  EXPECT_EQ(second.hits, 1);
  EXPECT_EQ(third.hits, 0);
  EXPECT_EQ(second.query.queryItemValue(QStringLiteral("skt")), QStringLiteral("tok"));
  EXPECT_EQ(second.query.queryItemValue(QStringLiteral("platform")), QStringLiteral("linux"));

  EXPECT_EQ(QCoro::waitFor(check.newest_version()), QStringLiteral("2.0.0"));
  EXPECT_EQ(second.hits, 1) << "the kept answer is not fetched again";
}

TEST(UpdateCheckTest, AnswersThatCountAsFailures) {
  struct Case {
    const char* name;
    QByteArray body;
    QByteArray mime;
  };
  const std::vector<Case> cases{
      {"no member for this system", R"({"macos":{"2.0.0":"https://x.test"}})", "application/json"},
      {"member is not an object", R"({"linux":"2.0.0"})", "application/json"},
      {"not JSON", "<html>", "application/json"},
      {"JSON under another content type", kOffer, "text/plain"},
  };
  for (const Case& c : cases) {
    Endpoint bad(c.body, 200, c.mime);
    UpdateCheck check(urls({&bad}), QStringLiteral("1.0.0"));
    EXPECT_FALSE(QCoro::waitFor(check.fetch_version_info()).has_value()) << c.name;
    EXPECT_FALSE(QCoro::waitFor(check.fetch_version_info()).has_value()) << c.name;
    EXPECT_EQ(bad.hits, 2) << c.name << ": a failed fetch is asked again next time";
  }
}

TEST(UpdateCheckTest, EndpointThatNeverFinishesGivesWayToTheNextAtItsLimit) {
  // A silent endpoint hits the limit on a pause, a dribbling one (a byte every
  // 50 ms, for ever) only the overall bound.
  tavro::testing::SilentServer silent;
  tavro::testing::DribblingServer dribbling;
  const struct {
    const char* name;
    QString address;
  } cases[] = {{"refused", tavro::testing::closed_address()}, {"silent", silent.address()},
               {"dribbling", dribbling.address()}};
  for (const auto& c : cases) {
    Endpoint good(kOffer);
    const QList<QUrl> endpoints =
        UpdateCheck::endpoints_for({c.address, good.base()}, QStringLiteral("tok"), QStringLiteral("linux"));
    UpdateCheck check(endpoints, QStringLiteral("1.0.0"), {300ms, 600ms});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(QCoro::waitFor(check.newest_version()), QStringLiteral("2.0.0")) << c.name;
    EXPECT_LT(timer.elapsed(), 2000) << c.name;
    EXPECT_EQ(good.hits, 1) << c.name;
  }
}

TEST(UpdateCheckTest, DownloadAddressGetsRandomSuffixEvenAfterQuery) {
  Endpoint offer(R"({"linux":{"2.0.0":"https://example.test/get?x=1"}})");
  UpdateCheck check(urls({&offer}), QStringLiteral("1.0.0"));
  const auto address = QCoro::waitFor(check.download_address());
  ASSERT_TRUE(address.has_value());
  ASSERT_TRUE(address->startsWith(QStringLiteral("https://example.test/get?x=1?v="))) << address->toStdString();
  bool ok = false;
  const int nonce = address->mid(address->lastIndexOf(u'=') + 1).toInt(&ok);
  EXPECT_TRUE(ok);
  EXPECT_GE(nonce, 0);
  EXPECT_LE(nonce, 65534);
}

TEST(UpdateCheckTest, NonTextValueIsTurnedIntoText) {
  Endpoint offer(R"({"linux":{"2.0.0":42}})");
  UpdateCheck check(urls({&offer}), QStringLiteral("1.0.0"));
  const auto info = QCoro::waitFor(check.fetch_version_info());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->front().second, QStringLiteral("42"));
}

// Runs the check over a screen; answers the dialog it showed (or null).
QDialog* run(UpdateCheck& check, QWidget& screen) {
  QDialog* shown = nullptr;
  QObject::connect(&check, &UpdateCheck::dialog_shown, &screen,
                   [&shown](QWidget* dialog) { shown = qobject_cast<QDialog*>(dialog); });
  QCoro::waitFor(check.run_update_check(&screen));
  return shown;
}

TEST(UpdateCheckTest, DialogOnlyWhenNewerVersionOffered) {
  struct Case {
    const char* current;
    const char* newest;
    bool dialog;
  };
  const std::vector<Case> cases{
      {"1.0.9", "1.0.10", true}, {"1.0", "1.0.1", true}, {"1.0.1", "1.0.1", false}, {"1.0.10", "1.0.9", false},
  };
  for (const Case& c : cases) {
    Endpoint offer(QByteArray(R"({"linux":{")") + c.newest + R"(":"https://example.test/get"}})");
    UpdateCheck check(urls({&offer}), QString::fromUtf8(c.current));
    QWidget screen;
    screen.resize(400, 600);
    screen.show();
    QDialog* dialog = run(check, screen);
    EXPECT_EQ(dialog != nullptr, c.dialog) << c.current << " -> " << c.newest;
  }
}

TEST(UpdateCheckTest, UpdateButtonOpensWebAddressAndCloses) {
  Endpoint offer(R"({"linux":{"2.0.0":"https://example.test/get"}})");
  UpdateCheck check(urls({&offer}), QStringLiteral("1.0.0"));
  QList<QUrl> opened;
  check.set_url_opener([&opened](const QUrl& url) {
    opened << url;
    return true;
  });
  QWidget screen;
  screen.show();
  QPointer<QDialog> dialog = run(check, screen);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("发现新版本"));
  auto* later = dialog->findChild<QPushButton*>(QStringLiteral("later_button"));
  auto* now = dialog->findChild<QPushButton*>(QStringLiteral("update_button"));
  ASSERT_TRUE(later && now);
  EXPECT_EQ(later->text(), QStringLiteral("下次再说"));
  EXPECT_EQ(now->text(), QStringLiteral("立即更新"));
  now->click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_TRUE(opened.front().toString().startsWith(QStringLiteral("https://example.test/get?v=")));
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(dialog) << "the dialog closes after the address is handed over";
}

TEST(UpdateCheckTest, AddressThatIsNotAWebPageIsNeverOpened) {
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "not an address"}) {
    Endpoint offer(QByteArray(R"({"linux":{"2.0.0":")") + address + R"("}})");
    UpdateCheck check(urls({&offer}), QStringLiteral("1.0.0"));
    int opened = 0;
    check.set_url_opener([&opened](const QUrl&) {
      ++opened;
      return true;
    });
    QWidget screen;
    screen.show();
    EXPECT_EQ(run(check, screen), nullptr) << address;
    EXPECT_EQ(opened, 0) << address;
  }
}

}  // namespace

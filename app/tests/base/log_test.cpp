#include "base/log_categories.hpp"
#include "base/log_scrubber.hpp"
#include "base/log_sink.hpp"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace tavro;

struct ScrubCase {
  const char* name;
  QString line;
  QStringList secrets;  // must be gone
  QStringList kept;     // must stay
};

const std::vector<ScrubCase>& scrub_cases() {
  static const std::vector<ScrubCase> cases = {
      {"JSON response at any depth",
       R"({"status":"success","data":{"email":"a@b.c","token":"tok-111","auth_data":"Bearer ad-222",)"
       R"("plan":{"name":"Pro","subscribe_url":"https://sub-lll.example/s?x=1"},"u":[{"uuid":"0b3c-uuid-333"}]}})",
       {"tok-111", "ad-222", "sub-lll", "0b3c-uuid-333", "a@b.c"},
       {R"("status":"success")", R"("name":"Pro")", R"("email":"***")", R"("token":"***")"}},
      {"JSON inside a longer line, spaced and with escapes",
       R"(Sign-in answered 200: { "token" : "t\"ok-444", "expired_at": 17 } after 120 ms)",
       {"ok-444"},
       {"Sign-in answered 200:", R"("expired_at": 17 } after 120 ms)"}},
      {"member holding an object", R"({"auth_data": {"k": "nested-555", "n": [1, 2]}, "ok": true})",
       {"nested-555"}, {R"("ok": true)"}},
      {"member holding a number", R"({"uuid": 123456789, "id": 4})", {"123456789"}, {R"("id": 4)"}},
      {"JSON escaped inside a JSON string", R"({"body":"{\"token\":\"esc-666\",\"a\":1}"})", {"esc-666"},
       {R"(\"a\":1)"}},
      {"Authorization header", "GET /api/v1/user/info Authorization: Bearer hdr-777", {"hdr-777"},
       {"GET /api/v1/user/info", "Authorization: ***"}},
      {"Cookie and Set-Cookie headers", "Cookie: sid=ck-888\nSet-Cookie: sid=sc-999; HttpOnly\nAccept: */*",
       {"ck-888", "sc-999"}, {"Accept: */*"}},
      {"header pairs as Qt prints them", R"(headers ("Authorization", "raw-aaa") ("Accept", "application/json"))",
       {"raw-aaa"}, {R"(("Accept", "application/json"))"}},
      {"bare bearer token", "retrying with Bearer bt-bbb now", {"bt-bbb"}, {"retrying with", "now"}},
      {"query string", "GET https://sub.example/api/v1/client/subscribe?token=q-ccc&flag=clash",
       {"q-ccc"}, {"flag=clash", "token=***"}},
      {"form body", "email=a%40b.c&password=pw-ddd", {"pw-ddd", "a%40b.c"}, {"email=***"}},
      {"e-mail address in prose", "Name: someone.else+tag@mail-host.example.org signed in", {"someone.else", "mail-host"},
       {"Name: ", " signed in"}},
      {"invite code as the sign-up screen prints it", "email: x, inviteCode: TAVRO-2026", {"TAVRO-2026"},
       {"inviteCode: ***"}},
      {"invite code member", R"({"email":"n@m.io","invite_code":"INV-777","email_code":""})", {"INV-777", "n@m.io"},
       {R"("email_code":"")"}},
      {"user at an IP address is no e-mail", "relay via socks5://user@10.1.2.3:1080", {}, {"user@10.1.2.3:1080"}},
      {"bootstrap query key", "GET https://api1.tavro.example/api/pro_info?skt=boot-eee&platform=linux",
       {"boot-eee"}, {"platform=linux"}},
      {"request body", "POST /api/v1/passport/auth/login request body: {\"email\":\"rb-mmm\",\"password\":\"pw-fff\"}",
       {"pw-fff", "rb-mmm"}, {"POST /api/v1/passport/auth/login"}},
      {"YAML-style member", "proxy node: { name: hk, password: yp-ggg, port: 443 }", {"yp-ggg"}, {"port: 443"}},
      {"credentials in a URL", "connecting to http://user:up-hhh@127.0.0.1:8080/x", {"up-hhh"},
       {"http://user:***@127.0.0.1:8080/x"}},
      {"share link", "node ss://YWVzLTI1Ni1nY206cw-iii@1.2.3.4:8388#hk", {"cw-iii"}, {"@1.2.3.4:8388#hk"}},
      {"controller secret in a header pair", R"(PUT /configs ("Authorization", "Bearer 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"))",
       {"9f86d081884c7d659a2feaa0c55ad015"}, {"PUT /configs"}},
      {"controller secret as a member and as printed", "secret: 5e884898da28047151d0e56f8dc62927 {\"secret\":\"6b86b273ff34fce19d6b804eff5a3f57\"}",
       {"5e884898da28047151d0e56f8dc62927", "6b86b273ff34fce19d6b804eff5a3f57"}, {}},
      {"nothing secret", "Core started on port 7896 in 12 ms", {}, {"Core started on port 7896 in 12 ms"}},
      {"prose after a secret's name", "refresh token: network error, retrying", {}, {"token: network error, retrying"}},
      {"YAML-style value at the end of the line", "user password: hunter", {"hunter"}, {"password: ***"}},
  };
  return cases;
}

TEST(LogScrubber, RemovesSecrets) {
  for (const auto& c : scrub_cases()) {
    const QString scrubbed = scrub_log_text(c.line);
    for (const auto& secret : c.secrets) {
      EXPECT_FALSE(scrubbed.contains(secret)) << c.name << ": " << scrubbed.toStdString();
    }
    for (const auto& kept : c.kept) {
      EXPECT_TRUE(scrubbed.contains(kept)) << c.name << ": " << scrubbed.toStdString();
    }
  }
}

TEST(AddressForDisplay, KeepsOnlySchemeAndHost) {
  struct Case {
    const char* name;
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"token in the query", "https://sub.example.net/api/v1/client/subscribe?token=q-ccc", "https://sub.example.net/…"},
      {"token as a path segment", "https://sub.example.net/link/p-ddd?flag=clash", "https://sub.example.net/…"},
      {"short path form", "https://sub.example.net/s/p-eee", "https://sub.example.net/…"},
      {"credentials, port and fragment", "http://u:pw-fff@sub.example.net:8443/x#f-ggg", "http://sub.example.net/…"},
      {"bare host", "https://sub.example.net", "https://sub.example.net"},
      {"host with a root path", "https://sub.example.net/", "https://sub.example.net"},
      {"no address", "p-hhh", "<unreadable address>"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_for_display(QString::fromUtf8(c.url)), QString::fromUtf8(c.shown)) << c.name;
  }
}

class LogSinkTest : public ::testing::Test {
 protected:
  QString read_log() const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

  QTemporaryDir dir;
  QString path = dir.filePath("logs/tavro.log");
};

TEST_F(LogSinkTest, InstalledHandlerScrubsEveryLine) {
  {
    LogSink sink(path, LogSink::default_max_bytes, false);
    sink.install();
    for (const auto& c : scrub_cases()) qCWarning(lc_panel).noquote() << c.line;
    // The same JSON as the panel client prints a QByteArray reply, quoted.
    qCInfo(lc_core) << QByteArray(R"({"data":{"token":"qb-jjj","subscribe_url":"https://s/qb-kkk"}})");
    qCDebug(lc_shell) << "plain debug line";
  }
  qWarning() << "after the sink is gone";  // back to the previous handler

  const QString log = read_log();
  ASSERT_FALSE(log.isEmpty());
  for (const auto& c : scrub_cases()) {
    for (const auto& secret : c.secrets) EXPECT_FALSE(log.contains(secret)) << c.name;
  }
  EXPECT_FALSE(log.contains("qb-jjj"));
  EXPECT_FALSE(log.contains("qb-kkk"));
  EXPECT_TRUE(log.contains("warning tavro.panel: Core started on port 7896 in 12 ms\n"));
  EXPECT_TRUE(log.contains("debug tavro.shell: plain debug line\n"));
  EXPECT_FALSE(log.contains("after the sink is gone"));
  EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(LogSinkTest, RotatesAtTheCapKeepingOneOldFile) {
  const qint64 cap = 4096;
  LogSink sink(path, cap, false);
  sink.install();
  for (int i = 0; i < 400; ++i) qCInfo(lc_core) << "line" << i << QString(40, u'x');
  EXPECT_LE(QFileInfo(path).size(), cap);
  EXPECT_LE(QFileInfo(path + ".1").size(), cap);
  EXPECT_GT(QFileInfo(path + ".1").size(), cap / 2);
  EXPECT_FALSE(QFileInfo::exists(path + ".2"));
  EXPECT_TRUE(read_log().contains("line 399 "));
}

// The terminal shows what a user follows (info and up); the file keeps the
// debug lines, such as whole controller replies, for a bug report.
TEST_F(LogSinkTest, TerminalGetsInfoAndUpFileGetsAll) {
  const QString terminal_path = dir.filePath("terminal.txt");
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  std::FILE* terminal = std::fopen(terminal_path.toLocal8Bit().constData(), "w");
  ASSERT_NE(terminal, nullptr);
  ::dup2(::fileno(terminal), STDERR_FILENO);
  {
    LogSink sink(path);
    sink.install();
    qCDebug(lc_core).noquote() << R"(got proxies: {"proxies":{"DIRECT":{}}})";
    qCInfo(lc_shell) << "window shown";
    qCWarning(lc_core) << "core restarted";
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(terminal);

  QFile shown(terminal_path);
  ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
  const QString on_terminal = QString::fromUtf8(shown.readAll());
  EXPECT_TRUE(on_terminal.contains("info tavro.shell: window shown\n")) << on_terminal.toStdString();
  EXPECT_TRUE(on_terminal.contains("warning tavro.core: core restarted\n")) << on_terminal.toStdString();
  EXPECT_FALSE(on_terminal.contains("got proxies")) << on_terminal.toStdString();
  EXPECT_TRUE(read_log().contains(R"(debug tavro.core: got proxies: {"proxies":{"DIRECT":{}}})"));
}

}  // namespace

/*
 * Exercises the engine bridge both on a deliberately incomplete library and on the real one. The
 * fixture cases open libpartial_clash.so, which lacks the get_traffic entry point, and swap in a
 * hand-driven clock, so the delay limit passes when a test advances it and not before. The last
 * case opens the real engine, loads a profile and sends non-ASCII names there and back. Calls go
 * to the bridge in CoreBridge::current(), so a library has to be opened before it is used.
 */
#include "base/qt_scheduler.hpp"
#include "core/core_bridge.hpp"
#include "tests/support/manual_scheduler.hpp"

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "qt_print.hpp"

namespace tavro {
namespace {

using namespace std::chrono_literals;

// With TAVRO_BINARY_DIR unset the path becomes /lib/libpartial_clash.so, so run the tests with it
// pointing at the build tree.
QString partial_library() { return qEnvironmentVariable("TAVRO_BINARY_DIR") + QStringLiteral("/lib/libpartial_clash.so"); }

TEST(CoreBridgeFileName, PerHostSystem) {
  EXPECT_EQ(CoreBridge::library_file_name(CoreBridge::HostOs::windows), QStringLiteral("libclash.dll"));
  EXPECT_EQ(CoreBridge::library_file_name(CoreBridge::HostOs::macos), QStringLiteral("libclash.dylib"));
  EXPECT_EQ(CoreBridge::library_file_name(CoreBridge::HostOs::other), QStringLiteral("libclash.so"));
}

TEST(CoreBridgeOpen, NamesAMissingFile) {
  const QString error = CoreBridge::open(QStringLiteral("libclash-missing.so"));
  EXPECT_TRUE(error.contains(QStringLiteral("libclash-missing.so"))) << error.toStdString();
}

class PartialBridgeTest : public testing::Test {
protected:
  void SetUp() override {
    // An empty text means the library opened. If this fails, gtest skips the test body but still
    // runs TearDown, which is why that one checks the pointer.
    ASSERT_EQ(CoreBridge::open(partial_library()), QString());
    bridge = CoreBridge::current();
    ASSERT_NE(bridge, nullptr);
    // Limits the test fires by hand, in place of six real seconds.
    bridge->set_scheduler(clock);
  }
  // The bridge stays in the process-wide slot after this test's clock is gone.
  void TearDown() override {
    if (bridge) bridge->set_scheduler(system_scheduler());
  }
  CoreBridge* bridge = nullptr;
  ManualScheduler clock;
};

TEST_F(PartialBridgeTest, MissingEntryPointFailsOnlyItsOwnCall) {
  const auto traffic = bridge->get_traffic();
  EXPECT_FALSE(traffic);
  EXPECT_TRUE(traffic.error.contains(QStringLiteral("get_traffic")));
  // The remaining entry points must still answer, so one absent symbol does not make the library
  // unusable.
  EXPECT_EQ(bridge->parse_options().value, 0);
  EXPECT_TRUE(bridge->get_configs());
}

TEST_F(PartialBridgeTest, MalformedUtf8IsAnError) {
  const auto proxies = bridge->get_proxies();
  EXPECT_FALSE(proxies);
  EXPECT_TRUE(proxies.error.contains(QStringLiteral("UTF-8")));
}

TEST_F(PartialBridgeTest, DelayAnswersAndLimit) {
  struct Case {
    const char* node;
    int expected;
  };
  // "0@0": an answer of 0 ms counts; "silent" never answers; "80@300" answers after the limit fired.
  for (const Case& c : {Case{"0@0", 0}, Case{"silent", -1}, Case{"80@300", -1}}) {
    auto measurement = bridge->test_delay(QString::fromLatin1(c.node));
    // Real time for an immediate answer to arrive before the limit fires. For "80@300" these 100
    // ms are shorter than its 300, so the limit wins and the result is -1.
    QCoro::waitFor(QCoro::sleepFor(100ms));
    clock.advance(CoreBridge::delay_limit);
    EXPECT_EQ(QCoro::waitFor(std::move(measurement)), c.expected) << c.node;
  }
  QCoro::waitFor(QCoro::sleepFor(400ms));  // the late answer arrives and is dropped
}

TEST_F(PartialBridgeTest, TwoMeasurementsAtOnceEachGetTheirOwn) {
  // The slower measurement starts first and is awaited last, so answers handed out in order of
  // arrival would give 30 to the wrong caller.
  auto slow = bridge->test_delay(QStringLiteral("250@150"));
  auto fast = bridge->test_delay(QStringLiteral("30@10"));
  EXPECT_EQ(QCoro::waitFor(std::move(fast)), 30);
  EXPECT_EQ(QCoro::waitFor(std::move(slow)), 250);
  // An answered measurement holds no limit that would keep running.
  EXPECT_TRUE(clock.pending().empty());
}

TEST(RealBridge, TextsCrossAsUtf8BothWays) {
  ASSERT_EQ(CoreBridge::open(CoreBridge::library_file_name(CoreBridge::host_os())), QString())
      << "libclash.so must be found beside libtavro.so";
  CoreBridge* bridge = CoreBridge::current();
  const QString profile = qEnvironmentVariable("TAVRO_BINARY_DIR") + QStringLiteral("/app/tests/core/utf8_profile.yaml");
  ASSERT_EQ(bridge->is_config_valid(profile).value, 0);
  ASSERT_EQ(bridge->set_config(profile).value, 0);
  ASSERT_EQ(bridge->set_ext_controller(0).value, 0);
  ASSERT_EQ(bridge->parse_options().value, 0);
  EXPECT_EQ(bridge->change_proxy(QStringLiteral("选择"), QStringLiteral("节点二")).value, 0);
  const auto proxies = bridge->get_proxies();
  ASSERT_TRUE(proxies) << proxies.error.toStdString();
  const QJsonObject doc = QJsonDocument::fromJson(proxies.value->toUtf8()).object();
  // The name is looked up and compared in the returned JSON, so a wrong encoding in either
  // direction makes this fail.
  EXPECT_EQ(doc[QLatin1String("proxies")][QStringLiteral("选择")][QLatin1String("now")].toString(), QStringLiteral("节点二"));
}

}  // namespace
}  // namespace tavro

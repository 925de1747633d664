#include "config/profile_parser.hpp"
#include "controller/dashboard_json.hpp"
#include "engine/engine.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace clash {
namespace {

// curl itself and a copy of it under another name, both through the engine's
// mixed port; the profile sends each its own way.
class ProcessRules : public ::testing::Test {
 protected:
  void SetUp() override {
    copy_ = dir_.path() / "tavro-fetch";
    std::filesystem::copy_file(test::find_program("curl"), copy_);
    std::filesystem::permissions(copy_, std::filesystem::perms::owner_all);
  }

  std::unique_ptr<Engine> start(const std::string& extra) {
    port_ = test::free_port();
    const auto text = "mixed-port: " + std::to_string(port_) + "\n" + extra +
                      "rules:\n"
                      "  - PROCESS-PATH," + copy_.string() + ",REJECT\n"
                      "  - PROCESS-NAME,curl,DIRECT\n"
                      "  - MATCH,REJECT\n";
    auto parsed = parse_profile(text);
    EXPECT_TRUE(parsed.profile) << parsed.error;
    std::string error;
    auto engine = Engine::start(EngineOptions{}, *parsed.profile, error);
    EXPECT_TRUE(engine) << error;
    return engine;
  }

  // True when the origin answered the program.
  bool fetch(const std::string& program) {
    const auto r = test::run(program, {"-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(port_),
                                       origin_.url("/who")});
    return r.status == 0 && r.out.find("origin") != std::string::npos;
  }

  test::TempDir dir_;
  std::filesystem::path copy_;
  test::OriginServer origin_;
  std::uint16_t port_ = 0;
};

TEST_F(ProcessRules, CurlAndARenamedCopyTakeDifferentRoutes) {
  auto engine = start("");
  ASSERT_TRUE(engine);
  EXPECT_TRUE(fetch("curl"));
  EXPECT_EQ(origin_.requests(), 1);
  EXPECT_FALSE(fetch(copy_.string()));
  EXPECT_EQ(origin_.requests(), 1);
  EXPECT_TRUE(fetch("curl"));
  EXPECT_EQ(origin_.requests(), 2);
}

TEST_F(ProcessRules, FindProcessModeOffMatchesNoProgram) {
  auto engine = start("find-process-mode: off\n");
  ASSERT_TRUE(engine);
  EXPECT_FALSE(fetch("curl"));
  EXPECT_EQ(origin_.requests(), 0);
  // "always" looks every program up, and the rules still decide.
  auto parsed = parse_profile("mixed-port: " + std::to_string(port_) +
                              "\nfind-process-mode: always\nrules:\n  - PROCESS-NAME,curl,DIRECT\n  - MATCH,REJECT\n");
  ASSERT_TRUE(parsed.profile) << parsed.error;
  EXPECT_EQ(engine->reload(*parsed.profile), "");
  EXPECT_TRUE(fetch("curl"));
  EXPECT_FALSE(fetch(copy_.string()));
  EXPECT_EQ(origin_.requests(), 1);
}

// What /connections shows as the program of a download in flight, by mode.
TEST_F(ProcessRules, AlwaysLooksEveryConnectionUpStrictOnlyForProcessRules) {
  const struct {
    const char* mode;
    bool shown;
  } cases[] = {{"always", true}, {"strict", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    port_ = test::free_port();
    auto parsed = parse_profile("mixed-port: " + std::to_string(port_) + "\nfind-process-mode: " + c.mode +
                                "\nrules:\n  - MATCH,DIRECT\n");
    ASSERT_TRUE(parsed.profile) << parsed.error;
    std::string error;
    auto engine = Engine::start(EngineOptions{}, *parsed.profile, error);
    ASSERT_TRUE(engine) << error;
    std::thread client([&] {
      test::run("curl", {"-s", "--limit-rate", "100k", "--max-time", "30", "-o", "/dev/null", "-x",
                         "http://127.0.0.1:" + std::to_string(port_), origin_.url("/bytes/1000000000")});
    });
    // Waits for the connection to appear; the bound only ends a hung test.
    nlohmann::ordered_json list;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((list = controller::connections_json(engine->connections())["connections"]).empty() &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(list.size(), 1u);
    if (list.size() == 1) {
      EXPECT_EQ(list[0]["metadata"]["processPath"],
                c.shown ? std::filesystem::canonical(test::find_program("curl")).string() : "");
    }
    engine.reset();  // ends the download
    client.join();
  }
}

}  // namespace
}  // namespace clash

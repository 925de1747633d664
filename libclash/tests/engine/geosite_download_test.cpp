#include "config/profile_parser.hpp"
#include "engine/engine.hpp"
#include "route/test_geosite.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace clash {
namespace {

using geosite::Domain;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class GeoSiteDownload : public ::testing::Test {
 protected:
  std::string log() const { return read(home_.path() / "logs/core.log"); }

  // Waits for the engine to log what the test waits for; the bound only ends a hung test.
  bool wait_for_log(const std::string& what, std::size_t times) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count(log(), what) < times) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  EngineOptions options() const {
    EngineOptions o;
    o.home_dir = home_.path();
    return o;
  }

  Profile profile() {
    const auto text = "mixed-port: " + std::to_string(port_) +
                      "\ngeox-url:\n  geosite: " + origin_.url("/moved/lists/geosite.dat") +
                      "\nhosts:\n  www.site.test: 127.0.0.1\n"
                      "rules:\n  - GEOSITE,test,DIRECT\n  - GEOSITE,test@none,DIRECT\n  - MATCH,REJECT\n";
    auto parsed = parse_profile(text);
    EXPECT_TRUE(parsed.profile) << parsed.error;
    return *parsed.profile;
  }

  // True when the request to www.site.test went DIRECT to the origin.
  bool fetch_site() const {
    const auto r = test::run("curl", {"-s", "--max-time", "10", "-x", "http://127.0.0.1:" + std::to_string(port_),
                                      "http://www.site.test:" + std::to_string(origin_.port()) + "/who"});
    return r.status == 0 && r.out.find("origin") != std::string::npos;
  }

  test::TempDir home_;
  test::OriginServer origin_;
  std::uint16_t port_ = test::free_port();
};

TEST_F(GeoSiteDownload, SkippedUntilFetchedThenUsedAndRefreshed) {
  const auto first = test::make_geosite({{"TEST", {{Domain::DOMAIN, "site.test"}}}});
  origin_.add_file("/lists/geosite.dat", first);
  std::string error;
  auto engine = Engine::start(options(), profile(), error);
  ASSERT_TRUE(engine) << error;
  ASSERT_TRUE(wait_for_log("GeoSite.dat downloaded from 127.0.0.1", 1)) << log();
  // Two GEOSITE rules, one warning for the missing file.
  EXPECT_EQ(count(log(), "no site lists (GeoSite.dat)"), 1u) << log();
  EXPECT_EQ(read(home_.path() / "GeoSite.dat"), first);
  EXPECT_TRUE(fetch_site());

  // A new profile load refreshes our copy.
  const auto second = test::make_geosite({{"TEST", {{Domain::FULL, "elsewhere.test"}}}});
  origin_.add_file("/lists/geosite.dat", second);
  EXPECT_EQ(engine->reload(profile()), "");
  ASSERT_TRUE(wait_for_log("GeoSite.dat downloaded from 127.0.0.1", 2)) << log();
  EXPECT_EQ(read(home_.path() / "GeoSite.dat"), second);
  EXPECT_FALSE(fetch_site());
}

TEST_F(GeoSiteDownload, TheUsersOwnFileIsUsedAndNeverReplaced) {
  origin_.add_file("/lists/geosite.dat", test::make_geosite({{"TEST", {{Domain::FULL, "elsewhere.test"}}}}));
  const auto own = test::make_geosite({{"Test", {{Domain::FULL, "www.site.test"}}}});
  home_.write("GeoSite.dat", own);
  std::string error;
  auto engine = Engine::start(options(), profile(), error);
  ASSERT_TRUE(engine) << error;
  ASSERT_TRUE(wait_for_log("GeoSite.dat is the user's own", 1)) << log();
  EXPECT_TRUE(fetch_site());
  EXPECT_EQ(engine->reload(profile()), "");
  ASSERT_TRUE(wait_for_log("GeoSite.dat is the user's own", 2)) << log();
  EXPECT_EQ(read(home_.path() / "GeoSite.dat"), own);
  EXPECT_EQ(count(log(), "downloaded"), 0u) << log();
  EXPECT_TRUE(fetch_site());
}

}  // namespace
}  // namespace clash

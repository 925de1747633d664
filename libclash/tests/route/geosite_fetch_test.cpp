#include "route/geosite_fetch.hpp"

#include "outbound/direct_proxy.hpp"
#include "route/geosite_loader.hpp"
#include "route/test_geosite.hpp"
#include "support/origin_server.hpp"
#include "support/processes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace clash {
namespace {

using geosite::Domain;

std::string fetch(const std::string& url, const std::filesystem::path& home, GeoSiteFetchLimits limits = {}) {
  asio::io_context io;
  DirectProxy direct;
  auto done = asio::co_spawn(io, fetch_geosite(io.get_executor(), direct, url, home, DialContext{}, limits),
                             asio::use_future);
  io.run();
  return done.get();
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GeoSiteFetch, WritesTheFileAndKnowsItAsOurs) {
  test::TempDir home;
  test::OriginServer origin;
  const auto lists = test::make_geosite({{"TEST", {{Domain::DOMAIN, "site.test"}}}});
  origin.add_file("/geosite.dat", lists);
  EXPECT_EQ(geosite_file_state(home.path()), GeoSiteFile::missing);
  EXPECT_EQ(fetch(origin.url("/moved/geosite.dat"), home.path()), "");  // through a redirect
  EXPECT_EQ(read(home.path() / geosite_file_name), lists);
  EXPECT_EQ(geosite_file_state(home.path()), GeoSiteFile::fetched);

  // Once the user changes the file it is theirs: never replaced.
  home.write(geosite_file_name, "the user's own");
  EXPECT_EQ(geosite_file_state(home.path()), GeoSiteFile::users_own);
  EXPECT_NE(fetch(origin.url("/geosite.dat"), home.path()), "");
  EXPECT_EQ(read(home.path() / geosite_file_name), "the user's own");
}

TEST(GeoSiteFetch, RefusesWhatIsNotASiteListWithinTheBounds) {
  test::TempDir home;
  test::OriginServer origin;
  origin.add_file("/junk", "<html>not found</html>");
  // Accepts connections (the kernel's backlog) and never answers.
  asio::io_context silent_io;
  asio::ip::tcp::acceptor silent(silent_io, {asio::ip::address_v4::loopback(), 0});
  const auto silent_url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/geosite.dat";
  GeoSiteFetchLimits small;
  small.max_bytes = 4096;
  GeoSiteFetchLimits quick;
  quick.timeout = std::chrono::milliseconds(300);

  const struct {
    const char* name;
    std::string url;
    GeoSiteFetchLimits limits;
    const char* error;
  } cases[] = {
      {"not a site list", origin.url("/junk"), {}, "not a site list"},
      {"larger than the bound", origin.url("/bytes/100000"), small, "larger than"},
      {"redirect loop", origin.url("/moved/moved/moved/moved/moved/moved/moved/geosite.dat"), {}, "too many redirects"},
      {"no answer", silent_url, quick, "no answer"},
      {"not http", "ftp://127.0.0.1/geosite.dat", {}, "not an http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = fetch(c.url, home.path(), c.limits);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(geosite_file_state(home.path()), GeoSiteFile::missing);
  }
}

}  // namespace
}  // namespace clash

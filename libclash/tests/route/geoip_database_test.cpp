#include "route/geoip_database.hpp"

#include "test_mmdb.hpp"

#include <gtest/gtest.h>

#include <fstream>

using clash::GeoIpDatabase;
namespace ip = boost::asio::ip;

namespace {

TEST(GeoIpDatabase, ReadsBothRecordLayouts) {
  const auto path = make_test_mmdb("geoip-layouts", {"1.0.0.0/24=top:au", "2.0.0.0/8=maxmind:FR", "2400:cb00::/32=top:JP"});
  ASSERT_FALSE(path.empty());
  const auto db = GeoIpDatabase::open(path);
  ASSERT_TRUE(db);
  const struct {
    const char* address;
    std::optional<std::string> country;
  } cases[] = {
      {"1.0.0.77", "AU"},         // upper-cased
      {"2.200.1.1", "FR"},        // country.iso_code
      {"::ffff:2.3.4.5", "FR"},   // IPv4-mapped
      {"2400:cb00::5", "JP"},
      {"9.9.9.9", std::nullopt},
      {"2400:cb01::5", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(db->country(ip::make_address(c.address)), c.country);
  }
  std::filesystem::remove(path);
}

TEST(GeoIpDatabase, RefusesMissingAndBrokenFiles) {
  std::string error;
  EXPECT_FALSE(GeoIpDatabase::open("/nonexistent/Country.mmdb", error));
  EXPECT_NE(error.find("/nonexistent/Country.mmdb"), std::string::npos) << error;

  const auto junk = std::filesystem::temp_directory_path() / ("junk-" + std::to_string(::getpid()) + ".mmdb");
  std::ofstream(junk) << "not a database";
  error.clear();
  EXPECT_FALSE(GeoIpDatabase::open(junk, error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(junk);
}

TEST(GeoIpDatabase, ShippedDatabaseAnswersCountryCodes) {
  const char* binary = std::getenv("TAVRO_BINARY_DIR");
  ASSERT_TRUE(binary);
  const auto path = std::filesystem::path(binary) / "assets/tp/clash/Country.mmdb";
  std::string error;
  const auto db = GeoIpDatabase::open(path, error);
  ASSERT_TRUE(db) << error << " (scripts/install-deps installs the database, the build copies it)";
  const auto code = db->country(ip::make_address("8.8.8.8"));
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 2u);
}

}  // namespace

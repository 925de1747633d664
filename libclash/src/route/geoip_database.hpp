#pragma once

// The country database behind GEOIP rules (a MaxMind DB file, "Country.mmdb").
// Reads a top-level "country_code" record (the CC0 database we ship) or the
// MaxMind layout "country" -> "iso_code" (databases users drop in).

#include <boost/asio/ip/address.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace clash {

class GeoIpDatabase {
 public:
  // Null when the file is missing or not a MaxMind DB; the reason goes to the
  // log, or into error when given.
  static std::shared_ptr<const GeoIpDatabase> open(const std::filesystem::path& path);
  static std::shared_ptr<const GeoIpDatabase> open(const std::filesystem::path& path, std::string& error);

  ~GeoIpDatabase();
  GeoIpDatabase(const GeoIpDatabase&) = delete;
  GeoIpDatabase& operator=(const GeoIpDatabase&) = delete;

  // Upper-case ISO 3166 code, or none when the address is not in the database.
  // Safe to call from several threads at once.
  std::optional<std::string> country(const boost::asio::ip::address& address) const;

 private:
  struct Impl;
  explicit GeoIpDatabase(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace clash

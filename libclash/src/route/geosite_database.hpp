#pragma once

// The site lists behind GEOSITE rules ("GeoSite.dat", the protobuf form of
// geosite.proto): site codes, each with plain (keyword), domain (the name and
// its subdomains), full (exactly the name) and regex entries, optionally
// tagged with attributes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clash {

struct GeoSiteEntry {
  enum class Kind : std::uint8_t { plain, regex, domain, full };
  Kind kind = Kind::plain;
  std::string value;                    // lower case, except regexes
  std::vector<std::string> attributes;  // keys, lower case
};

// "google@ads@cn": the site code and the attributes an entry must carry.
struct GeoSiteSelector {
  std::string code;  // lower case
  std::vector<std::string> attributes;

  static GeoSiteSelector parse(std::string_view payload);
};

class GeoSiteDatabase {
 public:
  // Null with error set when the file is missing, too large or not a site list.
  static std::shared_ptr<const GeoSiteDatabase> open(const std::filesystem::path& path, std::string& error);
  static std::shared_ptr<const GeoSiteDatabase> parse(std::string_view bytes, std::string& error);

  bool has(std::string_view code) const;  // code in any case
  // The code's entries that carry every attribute of the selector.
  std::vector<const GeoSiteEntry*> select(const GeoSiteSelector& selector) const;
  std::size_t code_count() const { return sites_.size(); }

 private:
  GeoSiteDatabase() = default;
  std::unordered_map<std::string, std::vector<GeoSiteEntry>> sites_;  // by lower-case code
};

}  // namespace clash

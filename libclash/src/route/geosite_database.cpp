#include "route/geosite_database.hpp"

#include "net/ascii_case.hpp"
#include "route/domain_matcher.hpp"
#include "route/geosite.pb.h"

#include <algorithm>
#include <fstream>

namespace clash {

namespace {

// The largest published lists are a few MiB; anything far beyond is not one.
constexpr std::uintmax_t max_file_bytes = 64u << 20;

GeoSiteEntry::Kind kind_of(geosite::Domain::Type type) {
  switch (type) {
    case geosite::Domain::REGEX: return GeoSiteEntry::Kind::regex;
    case geosite::Domain::DOMAIN: return GeoSiteEntry::Kind::domain;
    case geosite::Domain::FULL: return GeoSiteEntry::Kind::full;
    default: return GeoSiteEntry::Kind::plain;
  }
}

}  // namespace

GeoSiteSelector GeoSiteSelector::parse(std::string_view payload) {
  GeoSiteSelector out;
  auto at = payload.find('@');
  out.code = ascii_lower(payload.substr(0, at));
  while (at != std::string_view::npos) {
    payload.remove_prefix(at + 1);
    at = payload.find('@');
    if (auto attribute = ascii_lower(payload.substr(0, at)); !attribute.empty()) {
      out.attributes.push_back(std::move(attribute));
    }
  }
  return out;
}

std::shared_ptr<const GeoSiteDatabase> GeoSiteDatabase::open(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot read " + path.string() + ": " + ec.message();
    return nullptr;
  }
  if (size > max_file_bytes) {
    error = path.string() + " is larger than 64 MiB";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    error = "cannot read " + path.string();
    return nullptr;
  }
  auto db = parse(bytes, error);
  if (!db) {
    error = path.string() + ": " + error;
  }
  return db;
}

std::shared_ptr<const GeoSiteDatabase> GeoSiteDatabase::parse(std::string_view bytes, std::string& error) {
  geosite::GeoSiteList list;
  if (!list.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    error = "not a site list";
    return nullptr;
  }
  std::shared_ptr<GeoSiteDatabase> db(new GeoSiteDatabase());
  for (const auto& site : list.entry()) {
    auto& entries = db->sites_[ascii_lower(site.country_code())];
    entries.reserve(entries.size() + static_cast<std::size_t>(site.domain_size()));
    for (const auto& domain : site.domain()) {
      GeoSiteEntry entry;
      entry.kind = kind_of(domain.type());
      entry.value = entry.kind == GeoSiteEntry::Kind::regex ? domain.value() : normalize_domain(domain.value());
      for (const auto& attribute : domain.attribute()) {
        entry.attributes.push_back(ascii_lower(attribute.key()));
      }
      if (!entry.value.empty()) {
        entries.push_back(std::move(entry));
      }
    }
  }
  return db;
}

bool GeoSiteDatabase::has(std::string_view code) const { return sites_.contains(ascii_lower(code)); }

std::vector<const GeoSiteEntry*> GeoSiteDatabase::select(const GeoSiteSelector& selector) const {
  std::vector<const GeoSiteEntry*> out;
  const auto it = sites_.find(selector.code);
  if (it == sites_.end()) {
    return out;
  }
  for (const auto& entry : it->second) {
    const auto carries = [&](const std::string& a) {
      return std::find(entry.attributes.begin(), entry.attributes.end(), a) != entry.attributes.end();
    };
    if (std::all_of(selector.attributes.begin(), selector.attributes.end(), carries)) {
      out.push_back(&entry);
    }
  }
  return out;
}

}  // namespace clash

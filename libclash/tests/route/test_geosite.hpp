#pragma once

// Builds small GeoSite.dat files for tests: site codes with typed entries,
// serialised through the same message definitions the engine reads.

#include "route/geosite.pb.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace clash::test {

struct SiteEntry {
  geosite::Domain::Type type;
  const char* value;
  std::vector<std::string> attributes = {};
};

struct Site {
  const char* code;
  std::vector<SiteEntry> entries;
};

inline std::string make_geosite(std::initializer_list<Site> sites) {
  geosite::GeoSiteList list;
  for (const auto& site : sites) {
    auto* out = list.add_entry();
    out->set_country_code(site.code);
    for (const auto& e : site.entries) {
      auto* domain = out->add_domain();
      domain->set_type(e.type);
      domain->set_value(e.value);
      for (const auto& a : e.attributes) {
        auto* attribute = domain->add_attribute();
        attribute->set_key(a);
        attribute->set_bool_value(true);
      }
    }
  }
  return list.SerializeAsString();
}

}  // namespace clash::test

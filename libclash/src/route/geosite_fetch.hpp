#pragma once

// Keeps GeoSite.dat in the home directory: fetched from the profile's
// geox-url through a proxy (DIRECT in the engine), checked to be a site list,
// written to a temporary file and renamed into place. A marker beside it
// holds the digest of the copy we wrote, so a file the user put there (no
// marker, or another digest) is recognised and never replaced.

#include "outbound/proxy.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace clash {

enum class GeoSiteFile { missing, fetched, users_own };

GeoSiteFile geosite_file_state(const std::filesystem::path& home_dir);

struct GeoSiteFetchLimits {
  std::chrono::milliseconds timeout{60000};  // the whole download, redirects included
  std::size_t max_bytes = 64u << 20;
  int max_redirects = 5;
};

// "" once the new file is in place, or why it is not. Refuses to replace a
// file of the user's, even one put there while the download ran.
asio::awaitable<std::string> fetch_geosite(asio::any_io_executor executor, Proxy& via, std::string url,
                                           std::filesystem::path home_dir, DialContext context,
                                           GeoSiteFetchLimits limits = {});

}  // namespace clash

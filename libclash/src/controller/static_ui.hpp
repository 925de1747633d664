#pragma once

// The profile's external-ui folder under /ui/: a dashboard a user dropped into
// the engine's home, served as plain files.

#include "controller/controller_routes.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::controller {

// name (relative names from root) with ".." and symbolic links resolved, when
// it lies strictly inside root; nothing otherwise.
std::optional<std::filesystem::path> inside_dir(const std::filesystem::path& root, const std::string& name);

// The Content-Type for a file name's extension; application/octet-stream for unknown ones.
std::string_view content_type(const std::filesystem::path& file);

// GET /ui/SEGMENTS... from folder (already resolved); segments are decoded.
// An empty last segment or none names index.html.
Response serve_static(const Request& request, const std::filesystem::path& folder,
                      const std::vector<std::string>& segments);

}  // namespace clash::controller

/*
 * Serves a dashboard's files from a folder on disk. The decoded path segments are joined to a
 * relative name, which is resolved on disk and must lie below the folder before the file is read
 * whole into the answer. Whatever goes wrong on the way, the client gets the same plain 404.
 */
#include "controller/static_ui.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>

namespace clash::controller {

namespace {

// 32 MiB. The whole file is held in memory for the answer, so this also bounds the memory one
// request takes.
constexpr std::uintmax_t max_file_bytes = 32u << 20;

Response plain(const Request& request, http::status status, std::string text) {
  Response r{status, request.version()};
  r.set(http::field::server, "tavro-clash");
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.keep_alive(request.keep_alive());
  r.body() = std::move(text);
  // Sets Content-Length from the body, so it must come after the body is filled.
  r.prepare_payload();
  return r;
}

}  // namespace

// Both paths are resolved through symbolic links before they are compared, so a link that leads
// out of the folder is refused. The root must exist; the file need not, and the caller checks
// that.
std::optional<std::filesystem::path> inside_dir(const std::filesystem::path& root, const std::string& name) {
  namespace fs = std::filesystem;
  if (root.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const auto file = fs::weakly_canonical(base / fs::path(name), ec);
  if (ec) return std::nullopt;
  // Compares whole path components: for the root /srv/ui, /srv/ui-old/x differs at the last one
  // and is refused, though a plain string prefix would match. An absolute name replaces the base
  // when joined and fails here too.
  auto [r, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (r != base.end() || f == file.end()) return std::nullopt;
  return file;
}

std::string_view content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  std::string ext = file.extension().string();
  // Lower case first, so "LOGO.PNG" is found as ".png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return "application/octet-stream";
}

Response serve_static(const Request& request, const std::filesystem::path& folder,
                      const std::vector<std::string>& segments) {
  namespace fs = std::filesystem;
  std::string name;
  for (const auto& s : segments) {
    // A decoded "/" or "\\" would join segments the path did not separate.
    if (s == ".." || s == "." || s.find_first_of("/\\") != std::string::npos)
      return plain(request, http::status::not_found, "not found");
    if (!name.empty()) name += '/';
    name += s;
  }
  // A trailing slash leaves an empty last segment: "a" and "" join to "a/", which becomes
  // "a/index.html".
  if (name.empty() || (!segments.empty() && segments.back().empty())) name += "index.html";
  auto file = inside_dir(folder, name);
  std::error_code ec;
  // A folder named without the slash. The new name is resolved again, since its index.html may
  // itself be a link.
  if (file && fs::is_directory(*file, ec)) file = inside_dir(folder, name + "/index.html");
  if (!file || !fs::is_regular_file(*file, ec)) return plain(request, http::status::not_found, "not found");
  const auto size = fs::file_size(*file, ec);
  if (ec || size > max_file_bytes) return plain(request, http::status::not_found, "not found");
  std::ifstream in(*file, std::ios::binary);
  std::string body(size, '\0');
  // Fails if the file has shrunk since its size was taken, so no padded body goes out.
  if (!in.read(body.data(), static_cast<std::streamsize>(size)))
    return plain(request, http::status::not_found, "not found");
  Response r{http::status::ok, request.version()};
  r.set(http::field::server, "tavro-clash");
  r.set(http::field::content_type, content_type(*file));
  r.set("X-Content-Type-Options", "nosniff");
  // A browser may store the file but must ask again before using it, so replaced files show up.
  r.set(http::field::cache_control, "no-cache");
  r.keep_alive(request.keep_alive());
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

}  // namespace clash::controller

#include "route/rule_set_loader.hpp"

#include "config/rule_provider_parser.hpp"

#include <fstream>

namespace clash {

namespace {

constexpr std::uintmax_t max_file_bytes = 16u << 20;

bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const auto rel = path.lexically_relative(dir);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

RuleSetLoadResult load_rule_sets(const std::vector<RuleProviderConfig>& providers,
                                 const std::filesystem::path& home_dir) {
  RuleSetLoadResult result;
  std::error_code ec;
  const auto home = std::filesystem::weakly_canonical(home_dir, ec);
  for (const auto& p : providers) {
    const auto warn = [&](const std::string& why) {
      result.warnings.push_back("rule provider \"" + p.name + "\": " + why + "; its rules never match");
    };
    if (p.path.empty()) {
      if (p.type == "file") {
        warn("no path");
      }
      continue;  // an http provider not fetched yet
    }
    const auto path = std::filesystem::weakly_canonical(home / p.path, ec);
    if (ec || !inside(path, home)) {
      warn("path leaves the home directory");
      continue;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
      warn("cannot read " + path.string() + ": " + ec.message());
      continue;
    }
    if (size > max_file_bytes) {
      warn("the file is larger than 16 MiB");
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(size, '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) {
      warn("cannot read " + path.string());
      continue;
    }
    auto parsed = parse_rule_provider(text, p.behavior, p.format);
    if (!parsed.rules) {
      warn(path.filename().string() + ": " + parsed.error);
      continue;
    }
    result.payloads[p.name] = std::move(*parsed.rules);
  }
  return result;
}

}  // namespace clash

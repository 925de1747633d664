#pragma once

// Builds a tiny country database with make_test_mmdb.pl (needs perl and
// libmaxmind-db-writer-perl). Entries are "NETWORK=LAYOUT:CODE".

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::filesystem::path make_test_mmdb(const std::string& name, const std::vector<std::string>& entries) {
  const char* source = std::getenv("TAVRO_SOURCE_DIR");
  const std::filesystem::path script =
      std::filesystem::path(source ? source : ".") / "libclash/tests/route/make_test_mmdb.pl";
  if (std::system("perl -MMaxMind::DB::Writer::Tree -e 1 2>/dev/null") != 0) {
    ADD_FAILURE() << "perl with MaxMind::DB::Writer (Debian: libmaxmind-db-writer-perl) is needed to build test "
                     "databases";
    return {};
  }
  const auto out = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".mmdb");
  std::string command = "perl '" + script.string() + "' '" + out.string() + "'";
  for (const auto& e : entries) {
    command += " '" + e + "'";
  }
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    return {};
  }
  return out;
}

#include "engine_version.hpp"

#include <gtest/gtest.h>

#include <string_view>

TEST(EngineVersion, NamesTheEngine) {
  EXPECT_TRUE(std::string_view(clash::engine_version).starts_with("tavro-clash"));
}

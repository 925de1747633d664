#include "base/app_info.hpp"

#include <gtest/gtest.h>

TEST(AppInfo, NameAndVersion) {
  EXPECT_EQ(tavro::AppInfo::name(), QStringLiteral("Tavro Pro"));
  EXPECT_FALSE(tavro::AppInfo::version().isEmpty());
}

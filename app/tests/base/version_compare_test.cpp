/*
 * Checks a version comparison that goes segment by segment and treats numeric segments as numbers,
 * running each table row in both directions.
 */
#include "base/version_compare.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* name;
  const char* a;
  const char* b;
  int expected;  // sign of compare_versions(a, b)
};

class VersionCompareTest : public ::testing::TestWithParam<Case> {};

TEST_P(VersionCompareTest, OrdersSegmentsAsNumbers) {
  const Case& c = GetParam();
  const int order = tavro::compare_versions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
  // Reduces the result to -1, 0 or 1, since only its sign is compared; a result of -7 would count
  // as -1.
  EXPECT_EQ((order > 0) - (order < 0), c.expected) << c.a << " vs " << c.b;
  const int reverse = tavro::compare_versions(QString::fromUtf8(c.b), QString::fromUtf8(c.a));
  EXPECT_EQ((reverse > 0) - (reverse < 0), -c.expected) << "not antisymmetric";
}

// Text order would put "10" before "9", which the first row rules out. In the last row 2 against 3
// decides before the suffix is reached. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionCompareTest,
    ::testing::Values(Case{"NineBeforeTen", "1.0.9", "1.0.10", -1},
                      Case{"ShorterIsOlderWhenMoreFollows", "1.0", "1.0.1", -1},
                      Case{"MissingSegmentIsZero", "1.0", "1.0.0", 0},
                      Case{"Equal", "1.2.3", "1.2.3", 0},
                      Case{"MajorTwoBeforeTen", "2.0", "10.0", -1},
                      Case{"LeadingZeros", "1.01", "1.1", 0},
                      Case{"LongerThanAnyInteger", "1.99999999999999999999", "1.100000000000000000000", -1},
                      // A segment that is not a number falls back to text order.
                      Case{"SuffixAfterPlainSegment", "1.2.0", "1.2.0-beta", -1},
                      Case{"SuffixSegmentsAsText", "1.2.0-alpha", "1.2.0-beta", -1},
                      Case{"SuffixSegmentDoesNotHideNewerMinor", "1.2.0-beta", "1.3.0", -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

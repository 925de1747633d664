/*
 * Checks how GeneralConfig turns the engine's JSON settings into typed fields, and what its text
 * form shows of them. Well-formed input comes first, then values of the wrong JSON type, which are
 * converted where that makes sense and otherwise leave the field without a value or with a
 * fallback. Each test goes through read(), so a case is just a piece of JSON and the field
 * expected from it.
 */
#include "core/general_config.hpp"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

// Text that does not parse, or is not an object, ends up as an empty object. A typo in a case's
// JSON therefore looks like a missing field and not like an error.
GeneralConfig read(const char* json) {
  return GeneralConfig::from_json(QJsonDocument::fromJson(QByteArray(json)).object());
}

TEST(GeneralConfig, ReadsWellFormedSettings) {
  const auto c = read(R"({"port":12346,"socks-port":12347,"mixed-port":7896,"redir-port":0,"tproxy-port":0,
      "authentication":["u:p"],"allow-lan":false,"bind-address":"*","mode":"rule","log-level":"info","ipv6":true})");
  EXPECT_EQ(c.port, 12346);
  EXPECT_EQ(c.socks_port, 12347);
  EXPECT_EQ(c.mixed_port, 7896);
  EXPECT_EQ(c.authentication, QStringList{"u:p"});
  EXPECT_EQ(c.allow_lan, false);
  EXPECT_EQ(c.mode, QStringLiteral("rule"));
  EXPECT_EQ(c.ipv6, true);
  // The credentials are read into the field but must not appear in the text form.
  EXPECT_FALSE(c.to_text().contains(QStringLiteral("u:p")));
}

// No expected value means that the field must stay unset, which is not the same as 0.
struct IntCase {
  const char* json;
  std::optional<qint64> expected;
};

// Fractions are cut towards zero, also inside a text: "12.9" gives 12 and -3.7 gives -3. A truth
// value is not taken for 1.
TEST(GeneralConfig, ReadsIntegersLeniently) {
  const IntCase cases[] = {
      {R"({"port":"20000"})", 20000}, {R"({"port":"12.9"})", 12}, {R"({"port":-3.7})", -3},
      {R"({"port":"x"})", std::nullopt}, {R"({"port":true})", std::nullopt}, {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json).port, c.expected) << c.json;
}

struct BoolCase {
  const char* json;
  std::optional<bool> expected;
};

// A text that is not recognised, such as "yes", gives false; only a missing key leaves the field
// unset.
TEST(GeneralConfig, ReadsTruthValuesLeniently) {
  const BoolCase cases[] = {
      {R"({"ipv6":1})", true},        {R"({"ipv6":0})", false},    {R"({"ipv6":"1"})", true},
      {R"({"ipv6":"true"})", true},   {R"({"ipv6":"yes"})", false}, {R"({"ipv6":false})", false},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json).ipv6, c.expected) << c.json;
}

// Scalars become their text, but a lone text is not wrapped into a list: "u:p" gives no entries.
TEST(GeneralConfig, ReadsTextsAndListsLeniently) {
  const auto c = read(R"({"mode":3,"bind-address":true,"authentication":"u:p"})");
  EXPECT_EQ(c.mode, QStringLiteral("3"));
  EXPECT_EQ(c.bind_address, QStringLiteral("true"));
  EXPECT_EQ(c.authentication, QStringList());
}

TEST(GeneralConfig, ShowsHowManyCredentialsOurEngineHolds) {
  // Our engine reports a count instead of the user:password pairs.
  const auto c = read(R"({"authentication-count":2})");
  EXPECT_EQ(c.authentication_count, 2);
  EXPECT_TRUE(c.to_text().contains(QStringLiteral("authentication: 2 entries")));
}

}  // namespace
}  // namespace tavro

#include "core/lan_guard.hpp"
#include "core/profile_writer.hpp"
#include "core/rule_set_converter.hpp"
#include "core/yaml_reader.hpp"
#include "tests/support/yaml_json.hpp"

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

using json = nlohmann::ordered_json;

struct WriterCase {
  const char* name;
  json value;
  const char* yaml;
};

class ProfileWriterTest : public testing::TestWithParam<WriterCase> {};

TEST_P(ProfileWriterTest, Writes) {
  EXPECT_EQ(ProfileWriter().write(GetParam().value).toStdString(), GetParam().yaml);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ProfileWriterTest,
    testing::Values(
        WriterCase{"plain_text", json("DIRECT"), "'DIRECT'"},
        WriterCase{"apostrophe_goes_double", json("it's \"x\" \\ y"), R"("it's \"x\" \\ y")"},
        WriterCase{"backslash_stays_single", json("a\\b"), R"('a\b')"},
        WriterCase{"number_and_bool", json::object({{"port", 7896}, {"ratio", 0.5}, {"ipv6", false}}),
                   "port: 7896\nratio: 0.5\nipv6: false\n"},
        WriterCase{"null", json::object({{"dns", nullptr}}), "dns: null\n"},
        WriterCase{"empty_list_and_map", json::object({{"rules", json::array()}, {"hosts", json::object()}}),
                   "rules: []\nhosts: {}\n"},
        WriterCase{"multiline_with_final_newline", json::object({{"s", "a\n\nb\n"}}), "s: |\n    a\n    \n    b\n"},
        WriterCase{"multiline_without_final_newline", json::object({{"s", "a\nb"}}), "s: |-\n    a\n    b\n"},
        WriterCase{"nested", json::parse(R"({"proxies":[{"name":"n1","port":1}],"rules":["MATCH,DIRECT"]})"),
                   "proxies: \n  - \n    name: 'n1'\n    port: 1\nrules: \n  - 'MATCH,DIRECT'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileWriterRoundTrip, ReadsBackAsTheSameValues) {
  const json value = json::parse(R"({"mixed-port":7896,"mode":"rule","allow-lan":false,
      "proxies":[{"name":"节点 'A'","type":"ss","password":"p\\w\"d","udp":true}],
      "proxy-groups":[{"name":"Proxy","type":"select","proxies":["节点 'A'","DIRECT"]}],
      "rules":["DOMAIN-SUFFIX,example.com,Proxy","MATCH,DIRECT"],"note":"x\ny\n","empty":[]})");
  const auto back = YamlJson::parse(ProfileWriter().write(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
}

// Values the writer once wrote into something else: an empty map read back as
// null, keys and texts that YAML reads differently when written bare.
TEST(ProfileWriterRoundTrip, AwkwardKeysAndTextsReadBack) {
  const json cases[] = {
      json::object({{"hosts", json::object()}, {"nested", json::array({json::object()})}}),
      json::object({{"a: b", 1}, {"#x", 2}, {"true", 3}, {"1", 4}, {"", 5}, {"- k", 6}, {"'q'", 7}, {"名", 8},
                    {"key\n", 9}}),
      json::object({{std::string(1100, 'k'), json::object({{std::string(1100, 'j'), "v"}})}}),
      json::object({{[] {
                      std::string key;
                      for (int i = 0; i < 400; ++i) key += "名";  // 400 characters, 1,200 bytes
                      return key;
                    }(),
                    1}}),
      json::object({{"two_breaks", "a\n\n"}, {"only_break", "\n"}, {"lead_space", " a\nb"}, {"blank_line", "a\n  \nb"}}),
      json::object({{"tab", "a\tb"}, {"control", std::string("a\x01b")}, {"cr", "a\r\nb"}, {"separator", "a\u2028b"}}),
      json::array({"it's", "\"q\"", "\\", "a\n'b'\n"}),
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value.dump());
    const QString written = ProfileWriter().write(value);
    const auto back = YamlJson::parse(written);
    ASSERT_TRUE(back) << written.toStdString();
    EXPECT_EQ(*back, value) << written.toStdString();
  }
}

// Scalars a number or truth value reading would rewrite ("0123456" into
// 123456, "1.20" into 1.2): a node's password or a rule's target would change.
struct ScalarCase {
  const char* name;
  const char* yaml;     // as the profile gives it
  const char* written;  // as the converted profile writes it
};

class ScalarRoundTripTest : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarRoundTripTest, ConversionKeepsTheText) {
  const auto& c = GetParam();
  const QString profile = QStringLiteral("rule-providers: {}\nvalue: %1\nlist: [%1]\nrules:\n  - RULE-SET,p,DIRECT\n  - MATCH,DIRECT\n")
                              .arg(QString::fromUtf8(c.yaml));
  const auto read = YamlReader::read(profile);
  ASSERT_TRUE(read);
  QString error;
  const auto converted = RuleSetConverter({}).convert(*read, &error);
  ASSERT_TRUE(converted) << error.toStdString();
  const QString written = ProfileWriter().write(*converted);
  EXPECT_TRUE(written.contains(QStringLiteral("\nvalue: %1\n").arg(QString::fromUtf8(c.written)))) << written.toStdString();
  const auto back = YamlReader::read(written);
  ASSERT_TRUE(back) << written.toStdString();
  for (const char* key : {"value", "list"}) {
    SCOPED_TRACE(key);
    const YamlValue* before = read->find_own(key);
    const YamlValue* after = back->find_own(key);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before);
    EXPECT_EQ(after->to_json(), before->to_json());
  }
  const YamlValue* value = back->find_own("value");
  EXPECT_EQ(value->kind() == YamlValue::Kind::scalar && !value->plain(), c.written[0] == '\'' || c.written[0] == '"')
      << "a quoted text is written quoted, a number bare";
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ScalarRoundTripTest,
    testing::Values(ScalarCase{"leading_zeros", "0123456", "0123456"}, ScalarCase{"exponent", "1e5", "1e5"},
                    ScalarCase{"trailing_zero", "1.20", "1.20"}, ScalarCase{"hex", "0x1F", "0x1F"},
                    ScalarCase{"plus_sign", "+12", "+12"}, ScalarCase{"big_exponent", "6.02E+23", "6.02E+23"},
                    ScalarCase{"bare_dot", "1.", "1."}, ScalarCase{"negative_zero", "-0", "-0"},
                    ScalarCase{"beyond_64_bits", "123456789012345678901234567890", "'123456789012345678901234567890'"},
                    ScalarCase{"capital_true", "True", "True"}, ScalarCase{"upper_false", "FALSE", "FALSE"},
                    ScalarCase{"infinity", ".inf", "'.inf'"}, ScalarCase{"not_a_number", ".NaN", "'.NaN'"},
                    ScalarCase{"tilde", "~", "null"}, ScalarCase{"yes", "yes", "'yes'"}, ScalarCase{"no", "no", "'no'"},
                    ScalarCase{"underscores", "1_000", "'1_000'"}, ScalarCase{"date", "2001-12-14", "'2001-12-14'"},
                    ScalarCase{"octal", "0o17", "'0o17'"}, ScalarCase{"quoted_digits", "'0123456'", "'0123456'"},
                    ScalarCase{"double_quoted_exponent", "\"1e5\"", "'1e5'"},
                    ScalarCase{"quoted_true", "'true'", "'true'"}),
    [](const auto& info) { return std::string(info.param.name); });

// A merge key stays a merge key, a number key a number; the values a merge
// shares are written where they were.
TEST(ProfileWriterRoundTrip, MergeKeysAndAliasesReadBack) {
  const auto read = YamlReader::read(QStringLiteral(
      "base: &b {type: http, interval: 0600}\nrule-providers:\n  a:\n    <<: *b\n    url: 'http://x/a'\n"
      "  c: {<<: [*b, {path: ./c.yaml}]}\n0123: a key read as a number\n"));
  ASSERT_TRUE(read);
  const auto back = YamlReader::read(ProfileWriter().write(*read));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *read);
  const YamlValue* a = back->find_own("rule-providers")->find_own("a");
  ASSERT_TRUE(a->find("type") && a->find("interval"));
  EXPECT_EQ(a->find("interval")->text(), "0600");
  EXPECT_EQ(back->find_own("rule-providers")->find_own("c")->find("path")->text(), "./c.yaml");
}

struct LanCase {
  const char* name;
  const char* profile;
  bool closed;  // the guard rewrote it
};

class LanGuardTest : public testing::TestWithParam<LanCase> {};

TEST_P(LanGuardTest, ProfileKeepsTheLanOut) {
  const auto& c = GetParam();
  const auto read = YamlReader::read(QString::fromUtf8(c.profile));
  ASSERT_TRUE(read);
  const auto closed = LanGuard::close_lan(*read);
  ASSERT_EQ(closed != nullptr, c.closed);
  if (!closed) return;
  const auto back = YamlReader::read(ProfileWriter().write(*closed));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->find("allow-lan"));
  EXPECT_EQ(back->find("allow-lan")->to_json(), false);
  // Nothing else changes, the other keys' texts included.
  EXPECT_EQ(*back->find_own("bind-address"), *read->find_own("bind-address"));
  EXPECT_EQ(*back->find_own("authentication"), *read->find_own("authentication"));
  EXPECT_EQ(back->find_own("port")->text(), "07890");
}

#define LAN_PROFILE(allow) "port: 07890\nbind-address: '*'\nauthentication: ['u:0123']\n" allow
INSTANTIATE_TEST_SUITE_P(
    Values, LanGuardTest,
    testing::Values(LanCase{"absent", LAN_PROFILE(""), false}, LanCase{"false", LAN_PROFILE("allow-lan: false\n"), false},
                    LanCase{"capital_false", LAN_PROFILE("allow-lan: False\n"), false},
                    LanCase{"empty", LAN_PROFILE("allow-lan:\n"), false},
                    LanCase{"true", LAN_PROFILE("allow-lan: true\n"), true},
                    LanCase{"yes", LAN_PROFILE("allow-lan: yes\n"), true},
                    LanCase{"quoted_true", LAN_PROFILE("allow-lan: 'true'\n"), true},
                    LanCase{"quoted_false", LAN_PROFILE("allow-lan: 'false'\n"), true},
                    LanCase{"through_a_merge", LAN_PROFILE("<<: {allow-lan: true}\n"), true},
                    LanCase{"own_false_over_a_merge", LAN_PROFILE("<<: {allow-lan: true}\nallow-lan: false\n"), false}),
    [](const auto& info) { return std::string(info.param.name); });
#undef LAN_PROFILE

struct YamlCase {
  const char* name;
  const char* yaml;
  json expected;
};

class YamlJsonTest : public testing::TestWithParam<YamlCase> {};

TEST_P(YamlJsonTest, Converts) {
  const auto value = YamlJson::parse(QString::fromUtf8(GetParam().yaml));
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scalars, YamlJsonTest,
    testing::Values(YamlCase{"int", "a: 12", json::parse(R"({"a":12})")},
                    YamlCase{"quoted_int_is_text", "a: '12'", json::parse(R"({"a":"12"})")},
                    YamlCase{"bool_and_null", "a: true\nb: ~\nc:", json::parse(R"({"a":true,"b":null,"c":null})")},
                    YamlCase{"float", "a: 1.5", json::parse(R"({"a":1.5})")},
                    YamlCase{"order_kept", "z: 1\na: 2", json::parse(R"({"z":1,"a":2})")},
                    YamlCase{"alias", "x: &p [1]\ny: *p", json::parse(R"({"x":[1],"y":[1]})")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(YamlJsonLimits, RefusesAliasBombAndBadYaml) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  EXPECT_FALSE(YamlJson::parse(QString::fromStdString(bomb)));
  EXPECT_FALSE(YamlJson::parse(QStringLiteral("a: [1, 2")));
}

// Escapes the YAML library turns into bytes that are not UTF-8 are refused, not
// passed on to be mangled or to throw when printed.
TEST(YamlJsonLimits, RefusesEscapesThatAreNotUtf8) {
  for (const char* text : {R"(a: "x\Ny")", R"("\N": 1)", R"(- ["\N"])"}) {
    SCOPED_TRACE(text);
    QString error;
    EXPECT_FALSE(YamlJson::parse(QString::fromUtf8(text), &error));
    EXPECT_EQ(error, QStringLiteral("YAML text is not valid UTF-8"));
  }
  const auto fine = YamlJson::parse(QString::fromUtf8(R"(a: "\x85\u00e9\t")"));
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine)["a"], "\u0085\u00e9\t");
}

}  // namespace
}  // namespace tavro

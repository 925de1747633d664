#include "core/rule_provider_store.hpp"
#include "core/yaml_reader.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <time.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

// CPU time of the calling thread: the bound is on the work done, so a test run
// that shares the machine with other tests does not make the refusal look slow.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Each level merges the one below twice: 17 levels stand for 2^17 merged maps
// in a few hundred bytes.
std::string merge_fan_out(int levels) {
  std::string text = "a0: &a0 {x: 1}\n";
  for (int i = 1; i <= levels; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [" + prev + ", " + prev + "]}\n";
  }
  return text + "rule-providers: {}\nrules: ['MATCH,DIRECT']\n";
}

std::string alias_bomb() {
  // Nine levels of nine aliases each: 9^9 (387 million) values from 1 KiB.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) text += (j ? ", *a" : "*a") + std::to_string(i - 1);
    text += "]\n";
  }
  return text + "rules: *a9\n";
}

TEST(YamlReaderBounds, RefusesHostileTexts) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"merge fan-out", merge_fan_out(17), "merge keys reach more than 1000 maps"},
      {"alias bomb", alias_bomb(), "expands to more than 4000000 values"},
      {"self alias", "a: &x [1, *x]\n", "an alias refers to a node that contains it"},
      {"deep nesting", std::string(10'000, '[') + std::string(10'000, ']'), "nesting is deeper than 64 levels"},
      {"long list",
       [] {
         std::string s = "rules:\n";
         for (int i = 0; i < 200'001; ++i) s += "- MATCH,DIRECT\n";
         return s;
       }(),
       "line 200002, column 3: a list or map holds more than 200000 entries"},
      {"long value", "a: '" + std::string((1u << 20) + 1, 'v') + "'\n", "a value is longer than 1024 KiB"},
      {"large text", std::string((16u << 20) + 1, '#'), "the document is larger than 16 MiB"},
      {"list as a key", "? [a]\n: 1\n", "a map key is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString error;
    const auto start = thread_cpu_time();
    EXPECT_FALSE(YamlReader::read(QString::fromStdString(c.text), &error));
    const auto took = thread_cpu_time() - start;
    EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
    if (std::string_view(c.name) == "merge fan-out" || std::string_view(c.name) == "alias bomb") {
      std::printf("%s: %s (%zu bytes) refused in %.3f ms of thread CPU time\n", c.name, c.error, c.text.size(),
                  std::chrono::duration<double, std::milli>(took).count());
      // A hundred times what it takes, so a loaded or instrumented run stays inside.
      EXPECT_LT(took, std::chrono::milliseconds(100));
    }
  }
}

TEST(YamlReaderBounds, AcceptsWhatProfilesDoWithinTheBounds) {
  // Nine levels of fan-out reach 1,022 maps, eight reach 510.
  EXPECT_FALSE(YamlReader::read(QString::fromStdString(merge_fan_out(9))));
  ASSERT_TRUE(YamlReader::read(QString::fromStdString(merge_fan_out(8))));
  // Shared provider settings, as profiles write them, reach the provider store.
  const auto doc = YamlReader::read(QStringLiteral(
      "defaults: &d {type: http, behavior: domain}\n"
      "rule-providers:\n  ads: {<<: *d, url: 'https://x/ads'}\n  lan: {<<: [{type: file}, *d], path: ./lan.txt}\n"));
  ASSERT_TRUE(doc);
  const auto specs = RuleProviderStore::read_specs(*doc->find_own("rule-providers"), nullptr);
  ASSERT_TRUE(specs);
  EXPECT_EQ(*specs, (std::vector<RuleProviderStore::Spec>{{"ads", "http", "domain", "https://x/ads", ""},
                                                         {"lan", "file", "domain", "", "./lan.txt"}}));
}

}  // namespace
}  // namespace tavro

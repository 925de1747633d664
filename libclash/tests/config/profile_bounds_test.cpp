#include "config/profile_parser.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <time.h>

using namespace clash;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto refusal_time = std::chrono::seconds(5);  // instrumented code runs several times slower
#else
constexpr auto refusal_time = std::chrono::seconds(1);
#endif

// CPU time of the calling thread: the bound is on the work done, so a test run
// that shares the machine with other tests does not make the refusal look slow.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string alias_bomb() {
  // Nine levels of nine aliases each: 9^9 (387 million) values from 1 KiB.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    const auto prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 9; ++j) {
      text += (j ? ", " : "") + prev;
    }
    text += "]\n";
  }
  return text + "rules: *a9\n";
}

// Seventeen levels that each merge the level below twice: a lookup of a key
// the maps lack visits 2^17 of them, from a text of a few hundred bytes.
std::string merge_fan_out(const std::string& use) {
  std::string text = "a0: &a0 {x: 1}\n";
  for (int i = 1; i <= 17; ++i) {
    const auto prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {<<: [" + prev + ", " + prev + "]}\n";
  }
  return text + use;
}

TEST(ProfileBounds, RefusesOversizedInputFast) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"alias bomb", alias_bomb(), "expands to more than"},
      {"self alias", "a: &x [1, *x]\n", "an alias refers to a node that contains it"},
      {"merge-key fan-out in a proxy", merge_fan_out("proxies:\n  - {<<: *a17, name: n, type: direct}\n"),
       "merge keys"},
      {"merge-key fan-out at the top", merge_fan_out("<<: *a17\n"), "merge keys"},
      {"deep flow nesting", std::string(10'000, '[') + std::string(10'000, ']'), "nesting is deeper than 64 levels"},
      {"deep block nesting",
       [] {
         std::string s;
         for (int i = 0; i < 10'000; ++i) {
           s += std::string(i % 2000, ' ') + "k:\n";
         }
         return s;
       }(),
       "nesting is deeper than 64 levels"},
      {"deep sequence nesting",
       [] {
         std::string s;
         for (int i = 0; i < 10'000; ++i) {
           s += "- ";
         }
         return s + "x\n";
       }(),
       "nesting is deeper than 64 levels"},
      {"huge profile", std::string((16u << 20) + 1, '#'), "larger than 16 MiB"},
      {"a million rules",
       [] {
         std::string s = "rules:\n";
         for (int i = 0; i < 1'000'000; ++i) s += "- MATCH,DIRECT\n";
         return s;
       }(),
       "a list or map holds more than 200000 entries"},
      {"600,000 rules after proxies and groups",
       [] {
         std::string s = "proxies:\n";
         for (int i = 0; i < 1000; ++i) s += "  - {name: \"n" + std::to_string(i) + "\", type: direct}\n";
         s += "proxy-groups:\n  - name: g\n    type: select\n    proxies: [n0, n1]\nrules:\n";
         for (int i = 0; i < 600'000; ++i) s += "  - DOMAIN,d" + std::to_string(i) + ",g\n";
         return s;
       }(),
       "line 201007, column 5: a list or map holds more than 200000 entries"},
      {"huge value", "proxies: [{name: \"" + std::string(2u << 20, 'n') + "\", type: direct}]",
       "a value is longer than 1024 KiB"},
      {"long name", "proxies: [{name: \"" + std::string(2000, 'n') + "\", type: direct}]",
       "a proxy name is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = thread_cpu_time();
    const auto r = parse_profile(c.text);
    const auto took = thread_cpu_time() - start;
    EXPECT_FALSE(r.profile);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_LT(took, refusal_time);
  }
}

TEST(ProfileBounds, RefusesTooManyEntries) {
  ProfileLimits limits;
  limits.max_proxies = 2;
  limits.max_groups = 1;
  limits.max_rules = 3;
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"proxies", "proxies: [{name: a, type: direct}, {name: b, type: direct}, {name: c, type: direct}]",
       "more than 2 proxies"},
      {"groups", "proxy-groups: [{name: a, type: select, proxies: [DIRECT]}, {name: b, type: select, proxies: [a]}]",
       "more than 1 proxy groups"},
      {"rules", "rules: ['MATCH,DIRECT', 'MATCH,DIRECT', 'MATCH,DIRECT', 'MATCH,DIRECT']", "more than 3 rules"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_profile(c.text, limits);
    EXPECT_FALSE(r.profile);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // At the bound itself the profile loads.
  EXPECT_TRUE(parse_profile("rules: ['MATCH,DIRECT', 'MATCH,DIRECT', 'MATCH,DIRECT']", limits).profile);
}

}  // namespace

#include "config/yaml_bounds.hpp"

#include <gtest/gtest.h>

using namespace clash;

namespace {

std::string items(int n, const std::string& indent = "") {
  std::string s;
  for (int i = 0; i < n; ++i) s += indent + "- DOMAIN,a" + std::to_string(i) + ".test,DIRECT\n";
  return s;
}

// Long runs of one-line items are counted before the parser reads them: the
// result must be the parser's own, wherever the run starts and whatever
// stands before it, and text that only looks like a list is no list.
TEST(YamlBounds, ListEntriesAreCountedAsTheParserSeesThem) {
  YamlBounds bounds;
  bounds.max_entries = 5;
  const struct {
    const char* name;
    std::string text;
    const char* error;  // "" when within bounds
  } cases[] = {
      {"at the bound", "rules:\n" + items(5), ""},
      {"one over", "rules:\n" + items(6), "line 7, column 3: a list or map holds more than 5 entries"},
      {"indented, comments and blank lines between",
       "rules:\n  # first\n" + items(3, "  ") + "\n  # more\n" + items(4, "  "),
       "line 10, column 5: a list or map holds more than 5 entries"},
      {"CRLF line ends", "rules:\r\n- a\r\n- b\r\n- c\r\n- d\r\n- e\r\n- f\r\n",
       "line 7, column 3: a list or map holds more than 5 entries"},
      {"items of another shape first",
       "rules:\n- {a: 1}\n- 'q'\n" + items(10), "line 7, column 3: a list or map holds more than 5 entries"},
      {"the text of a block scalar", "note: |\n" + items(10, "  "), ""},
      {"inside a quoted text", "note: \"start\n" + items(10, "  ") + "  end\"\n", ""},
      {"a key given twice before the run", "a: 1\na: 2\nrules:\n" + items(10), "appears twice in one map"},
      {"separate short lists", "a:\n" + items(4) + "b:\n" + items(4) + "c:\n" + items(4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = check_yaml_bounds(c.text, bounds);
    if (*c.error == '\0') {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
}

// Text the fast reader refuses but the tree reader takes (bytes that are not
// UTF-8, control bytes) is still read, and still held to the bounds.
TEST(YamlBounds, TextOnlyTheTreeReaderTakesIsStillChecked) {
  YamlBounds bounds;
  bounds.max_depth = 3;
  const struct {
    const char* name;
    std::string text;
    const char* error;  // "" when within bounds
  } cases[] = {
      {"Latin-1 byte", "name: caf\xe9\nport: 1\n", ""},
      {"control byte", "name: \"a\x01z\"\n", ""},
      {"Latin-1 byte, key twice", "name: caf\xe9\nname: b\n", "line 2, column 1: the key \"name\" appears twice"},
      {"control byte, too deep", "x: \"\x01\"\na: [[[[1]]]]\n", "nesting is deeper than 3 levels"},
      {"a syntax error", "proxies: [a\n", "end of sequence flow not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = check_yaml_bounds(c.text, bounds);
    if (*c.error == '\0') {
      EXPECT_FALSE(error) << *error;
    } else {
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
}

// What merge keys make a lookup visit beyond the map itself, summed over the
// maps as aliases expand them: each case is within a bound of exactly its
// count and refused one below it.
TEST(YamlBounds, MergeKeyVisitsAreCountedAsAReaderMakesThem) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t visits;
  } cases[] = {
      {"no merge", "a: {x: 1}\nb: [{y: 2}]\n", 0},
      {"one base merged by three maps", "base: &b {x: 1}\nl: [{<<: *b}, {<<: *b, y: 2}, {<<: *b}]\n", 3},
      {"a list of bases", "a: &a {x: 1}\nb: &b {y: 1}\nc: {<<: [*a, *b, *a]}\n", 3},
      {"a chain", "a: &a {x: 1}\nb: &b {<<: *a}\nc: {<<: *b}\n", 3},
      {"an inline map merged", "c: {<<: {x: 1}, y: 2}\n", 1},
      {"a block map merged", "c:\n  <<:\n    x: 1\n  y: 2\n", 1},
      {"an alias repeats its visits", "b: &b {x: 1}\np: &p {<<: *b}\nl: [*p, *p, *p]\n", 4},
      {"an aliased list of bases", "a: &a {x: 1}\nb: &b {y: 1}\nl: &l [*a, *b]\nc: {<<: *l}\n", 2},
      {"an aliased list of maps", "b: &b {x: 1}\nl: &l [{<<: *b}, {<<: *b}]\nm: [*l, *l]\n", 6},
      {"merging what is no map", "s: &s 1\nc: {<<: *s}\nd: {<<: [1, 2]}\n", 0},
      {"a plain key is no merge", "b: &b {x: 1}\nc: {k: *b, j: [*b]}\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    YamlBounds bounds;
    bounds.max_merge_visits = c.visits;
    const auto within = check_yaml_bounds(c.text, bounds);
    EXPECT_FALSE(within) << *within;
    if (c.visits == 0) continue;
    bounds.max_merge_visits = c.visits - 1;
    const auto over = check_yaml_bounds(c.text, bounds);
    ASSERT_TRUE(over);
    EXPECT_NE(over->find("merge keys (<<) make lookups visit more than " + std::to_string(c.visits - 1) + " maps"),
              std::string::npos)
        << *over;
  }
}

}  // namespace

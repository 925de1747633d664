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

}  // namespace

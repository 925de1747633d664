#pragma once

// Checks a YAML text against size bounds before any tree is built: nesting
// depth, value length, the node count after alias expansion (an "alias
// bomb" of a few hundred bytes can stand for billions of nodes) and the maps
// that "<<" merge keys make a lookup visit (maps that each merge the one
// below twice make that count double a level). Also refuses a key given twice
// in one map. One pass over the parser's event stream, linear in the text.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash {

struct YamlBounds {
  int max_depth = 64;
  std::uint64_t max_nodes = 4'000'000;
  std::size_t max_scalar_bytes = 1 << 20;
  std::uint64_t max_entries = std::numeric_limits<std::uint64_t>::max();  // in one list or map
  // Maps a key lookup visits through merge keys beyond the map itself, summed
  // over every map of the document as aliases expand it. A reader looks up
  // each key it knows that way, so this is what merges add to reading it: at
  // this bound about as much as 10,000 proxies without merges cost.
  std::uint64_t max_merge_visits = 10'000;
};

// A top-level list of one-line texts (a profile's rules: most of a large
// one) read off the same pass, so the tree reader can skip it. Only a list
// that means the same either way is taken: a plain key in a block map, no
// anchor, alias or tag in it, no item that is null or spans lines.
struct LiftedList {
  struct Item {
    std::size_t offset = 0;  // of its text in texts
    std::size_t length = 0;
    int line = 0;  // 0-based, as in YAML::Mark
    int column = 0;
  };
  std::string key;  // the top-level key to take
  bool found = false;
  std::size_t begin = 0;  // the bytes from the key to the end of its list
  std::size_t end = 0;
  int line = 0;  // of the list
  int column = 0;
  std::vector<Item> items;
  std::string texts;  // the items' texts end to end: one allocation, not one per item

  std::string_view text(const Item& item) const { return std::string_view(texts).substr(item.offset, item.length); }
};

// The error text, or none when the text is within bounds. Syntax errors are
// reported too, with line and column. With lift, fills it in when the list
// can be taken.
std::optional<std::string> check_yaml_bounds(const std::string& text, const YamlBounds& bounds,
                                             LiftedList* lift = nullptr);

// text without lift's bytes (its line ends kept, so every other value keeps
// its line and column).
std::string without_lifted(std::string_view text, const LiftedList& lift);

}  // namespace clash

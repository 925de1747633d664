#include "config/yaml_bounds.hpp"

#include "config/profile_error.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/null.h>
#include <yaml-cpp/parser.h>
#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace clash {

namespace {

std::string where(const YAML::Mark& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// Where two given scalars turned up: whether they are neighbours in one
// list, how many items that list had before the first, and the node count.
struct ItemWatch {
  int line[2] = {-1, -1};  // 0-based, as in YAML::Mark
  int column[2] = {-1, -1};
  bool seen[2] = {false, false};
  bool siblings = false;
  std::uint64_t entries_before = 0;
  std::uint64_t total = 0;  // nodes counted once the second was read, open collections included
  // Set on the first; the second must match.
  std::size_t depth = 0;
  YAML::Mark list_mark;
};

class BoundsHandler : public YAML::EventHandler {
 public:
  explicit BoundsHandler(const YamlBounds& bounds, ItemWatch* watch = nullptr) : bounds_(bounds), watch_(watch) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    child(mark, nullptr);
    leaf(mark, anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    scalar(mark, anchor, value);
  }
  // OnScalar without a copy of the value.
  void scalar(const YAML::Mark& mark, YAML::anchor_t anchor, std::string_view value) {
    if (value.size() > bounds_.max_scalar_bytes) {
      throw ProfileError(where(mark) + ": a value is longer than " + std::to_string(bounds_.max_scalar_bytes >> 10) +
                         " KiB");
    }
    child(mark, &value);
    leaf(mark, anchor);
    if (watch_) look(mark);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto merged_into = child(mark, nullptr);
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // Either undefined or still open: an alias inside its own anchor would
      // make the tree a cycle.
      throw ProfileError(where(mark) + ": an alias refers to a node that contains it");
    }
    count(mark, it->second.size);
    if (!stack_.empty() && !stack_.back().map) {
      stack_.back().item_reach = add(stack_.back().item_reach, it->second.reach);
    }
    // Merged, the map's own lookups are part of the reach of the map it is
    // merged into; the maps inside it are read through that one.
    auto visits = it->second.inner_visits;
    if (merged_into) {
      merge_into(*merged_into, it->second.merged_reach);
    } else if (it->second.reach > 0) {
      visits = add(visits, it->second.reach - 1);
    }
    add_merge_visits(mark, visits, visits);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    const auto merged_into = child(mark, nullptr);
    open(mark, anchor, false);
    // "<<: [*a, *b]": each item is merged into the map.
    stack_.back().items_merge_into = merged_into;
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    const auto merged_into = child(mark, nullptr);
    open(mark, anchor, true);
    stack_.back().merges_into = merged_into;
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YAML::anchor_t anchor;
    std::uint64_t size;  // nodes inside, aliases expanded
    YAML::Mark mark;
    bool map = false;
    bool at_key = true;                    // maps: the next child is a key
    std::uint64_t entries = 0;             // items of a list, keys of a map
    std::unordered_set<std::string> keys;  // maps: the text keys seen
    // Merge keys. reach: the maps a lookup in this map visits, itself
    // included; merge_visits: what the maps inside add, aliases expanded.
    bool merge_value = false;  // maps: the value being read is a "<<" one
    std::uint64_t reach = 1;
    std::uint64_t merge_visits = 0;
    std::uint64_t item_reach = 0;  // lists: the reach of the maps among the items
    std::optional<std::size_t> merges_into;       // maps: the map (by stack index) this one is merged into
    std::optional<std::size_t> items_merge_into;  // lists: the map each item is merged into
  };

  struct Anchor {
    std::uint64_t size = 1;
    std::uint64_t reach = 0;         // 0 for what is not a map
    std::uint64_t merged_reach = 0;  // what merging it adds: a map's reach, a list's maps' reach
    std::uint64_t inner_visits = 0;  // of the maps inside it
  };

  // A key given twice would leave one of its values silently unused. Returns
  // the map (by stack index) the new node is merged into, if it is merged.
  std::optional<std::size_t> child(const YAML::Mark& mark, const std::string_view* text) {
    if (stack_.empty()) {
      return std::nullopt;
    }
    auto& parent = stack_.back();
    // Refused while reading, before a million-entry list is ever built.
    if ((!parent.map || parent.at_key) && ++parent.entries > bounds_.max_entries) {
      throw ProfileError(where(mark) + ": a list or map holds more than " + std::to_string(bounds_.max_entries) +
                         " entries");
    }
    if (!parent.map) {
      if (parent.items_merge_into) return parent.items_merge_into;
      return std::nullopt;
    }
    if (parent.at_key && text && !parent.keys.emplace(*text).second && *text != "<<") {
      throw ProfileError(where(mark) + ": the key \"" + std::string(text->substr(0, 64)) + "\" appears twice in one map");
    }
    std::optional<std::size_t> merged_into;
    if (parent.at_key) {
      parent.merge_value = text && *text == "<<";
    } else if (parent.merge_value) {
      merged_into = stack_.size() - 1;
    }
    parent.at_key = !parent.at_key;
    return merged_into;
  }

  // Saturating: a chain of doubling merges overflows 64 bits long before the
  // end of a short text, and the bound is far below the cap.
  static std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t cap = std::uint64_t{1} << 62;
    return std::min(cap, a + std::min(b, cap));
  }

  void merge_into(std::size_t map, std::uint64_t reach) { stack_[map].reach = add(stack_[map].reach, reach); }

  // subtree: the visits a node adds wherever it stands (an alias repeats
  // them); fresh: the part not yet in the total.
  void add_merge_visits(const YAML::Mark& mark, std::uint64_t subtree, std::uint64_t fresh) {
    if (!stack_.empty()) {
      stack_.back().merge_visits = add(stack_.back().merge_visits, subtree);
    }
    merge_visits_ = add(merge_visits_, fresh);
    if (merge_visits_ > bounds_.max_merge_visits) {
      throw ProfileError(where(mark) + ": merge keys (<<) make lookups visit more than " +
                         std::to_string(bounds_.max_merge_visits) + " maps");
    }
  }

  void look(const YAML::Mark& mark) {
    for (int i = 0; i < 2; ++i) {
      if (mark.line != watch_->line[i] || mark.column != watch_->column[i]) continue;
      if (stack_.empty() || stack_.back().map) return;
      const auto& list = stack_.back();
      if (i == 0) {
        watch_->seen[0] = true;
        watch_->entries_before = list.entries - 1;
        watch_->depth = stack_.size();
        watch_->list_mark = list.mark;
      } else if (watch_->seen[0]) {
        watch_->seen[1] = true;
        watch_->siblings = watch_->depth == stack_.size() && watch_->list_mark.pos == list.mark.pos &&
                           list.entries == watch_->entries_before + 2;
        watch_->total = total_ + stack_.size();
      }
    }
  }

  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = Anchor{};
    }
    count(mark, 1);
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map) {
    if (static_cast<int>(stack_.size()) >= bounds_.max_depth) {
      throw ProfileError(where(mark) + ": nesting is deeper than " + std::to_string(bounds_.max_depth) + " levels");
    }
    stack_.push_back(Open{anchor, 1, mark, map, true, 0, {}, false, 1, 0, 0, std::nullopt, std::nullopt});
  }

  void close() {
    const auto anchor = stack_.back().anchor;
    const auto size = stack_.back().size;
    const auto mark = stack_.back().mark;
    const auto reach = stack_.back().map ? stack_.back().reach : 0;
    const auto merged_reach = stack_.back().map ? reach : stack_.back().item_reach;
    const auto merged_into = stack_.back().merges_into;
    // The maps inside counted theirs as they closed; this one adds its own,
    // unless it is merged into another, whose reach already holds them.
    const auto inner = stack_.back().merge_visits;
    const auto own = reach > 0 && !merged_into ? reach - 1 : 0;
    stack_.pop_back();
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = Anchor{size, reach, merged_reach, inner};
    }
    if (!stack_.empty() && !stack_.back().map) {
      stack_.back().item_reach = add(stack_.back().item_reach, reach);
    }
    count(mark, size, false);
    if (merged_into) merge_into(*merged_into, reach);
    add_merge_visits(mark, add(inner, own), own);
  }

  // Adds n nodes to the enclosing collection and the total. An opened
  // collection's nodes were counted into the total as they came.
  void count(const YAML::Mark& mark, std::uint64_t n, bool add_total = true) {
    if (!stack_.empty()) {
      stack_.back().size += n;
    }
    if (add_total) {
      total_ += n;
    }
    if (total_ + stack_.size() > bounds_.max_nodes) {
      throw ProfileError(where(mark) + ": the profile expands to more than " + std::to_string(bounds_.max_nodes) +
                         " values (aliases included)");
    }
  }

  const YamlBounds& bounds_;
  ItemWatch* watch_;
  std::vector<Open> stack_;
  std::unordered_map<YAML::anchor_t, Anchor> anchors_;
  std::uint64_t total_ = 0;
  std::uint64_t merge_visits_ = 0;
};

// As yaml-cpp reads a plain scalar: "", "~" and the spellings of null.
bool null_text(std::string_view value) {
  return value.empty() || (value.size() <= 4 && YAML::IsNullString(std::string(value)));
}

YAML::Mark to_mark(const yaml_mark_t& m) {
  YAML::Mark mark;
  mark.pos = static_cast<int>(m.index);
  mark.line = static_cast<int>(m.line);
  mark.column = static_cast<int>(m.column);
  return mark;
}

// Text libyaml cannot read. yaml-cpp, which builds the tree, may still read
// it (a tab or control byte libyaml refuses), and its message is the one
// users know, so such text is checked again the slow way.
struct NotReadable {};

// The first document of text through libyaml's event parser, several times
// faster than yaml-cpp's. The events are handed on as yaml-cpp's parser would
// (anchors as numbers, an empty or null plain scalar as a null), so the
// bounds mean the same for the tree YAML::Load builds afterwards.
class EventWalk {
 public:
  explicit EventWalk(std::string_view text, LiftedList* lift = nullptr) : text_(text), lift_(lift) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~EventWalk() { yaml_parser_delete(&parser_); }
  EventWalk(const EventWalk&) = delete;
  EventWalk& operator=(const EventWalk&) = delete;

  void run(BoundsHandler& handler) {
    for (;;) {
      // Freed however delivering it ends: a bound refused throws.
      struct Event {
        yaml_event_t e{};
        ~Event() { yaml_event_delete(&e); }
      } event;
      if (!yaml_parser_parse(&parser_, &event.e)) throw NotReadable{};
      if (deliver(event.e, handler)) return;
    }
  }

 private:
  // True once the first document (or the stream) has ended.
  bool deliver(const yaml_event_t& event, BoundsHandler& handler) {
    if (lift_) watch_lift(event);
    const auto mark = to_mark(event.start_mark);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        return true;
      case YAML_ALIAS_EVENT:
        handler.OnAlias(mark, alias(event.data.alias.anchor));
        break;
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        const auto id = define(scalar.anchor);
        const std::string_view value(reinterpret_cast<const char*>(scalar.value), scalar.length);
        if (scalar.style == YAML_PLAIN_SCALAR_STYLE && scalar.tag == nullptr && null_text(value)) {
          handler.OnNull(mark, id);
        } else {
          handler.scalar(mark, id, value);
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        handler.OnSequenceStart(mark, tag(event.data.sequence_start.tag), define(event.data.sequence_start.anchor),
                                YAML::EmitterStyle::Default);
        break;
      case YAML_SEQUENCE_END_EVENT:
        handler.OnSequenceEnd();
        break;
      case YAML_MAPPING_START_EVENT:
        handler.OnMapStart(mark, tag(event.data.mapping_start.tag), define(event.data.mapping_start.anchor),
                           YAML::EmitterStyle::Default);
        break;
      case YAML_MAPPING_END_EVENT:
        handler.OnMapEnd();
        break;
      default:
        break;
    }
    return false;
  }

  // Follows the root map's keys and the one list to take.
  void watch_lift(const yaml_event_t& event) {
    const bool starts = event.type == YAML_SCALAR_EVENT || event.type == YAML_ALIAS_EVENT ||
                        event.type == YAML_SEQUENCE_START_EVENT || event.type == YAML_MAPPING_START_EVENT;
    const bool ends = event.type == YAML_SEQUENCE_END_EVENT || event.type == YAML_MAPPING_END_EVENT;
    if (depth_ == 0 && event.type == YAML_MAPPING_START_EVENT) {
      block_root_ = event.data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE;
    }
    if (depth_ == 1 && starts) {
      const bool key = root_children_++ % 2 == 0;
      if (key) {
        candidate_ = block_root_ && event.type == YAML_SCALAR_EVENT && lifting_ == Lift::none &&
                     event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && event.data.scalar.anchor == nullptr &&
                     event.data.scalar.tag == nullptr && lift_->key.size() == event.data.scalar.length &&
                     lift_->key.compare(0, lift_->key.size(), reinterpret_cast<const char*>(event.data.scalar.value),
                                        event.data.scalar.length) == 0 &&
                     only_spaces_before(event.start_mark.index);
        if (candidate_) lift_->begin = event.start_mark.index;
      } else if (candidate_) {
        candidate_ = false;
        if (event.type == YAML_SEQUENCE_START_EVENT && event.data.sequence_start.anchor == nullptr &&
            event.data.sequence_start.tag == nullptr) {
          lifting_ = Lift::reading;
          lift_->line = static_cast<int>(event.start_mark.line);
          lift_->column = static_cast<int>(event.start_mark.column);
        } else {
          lifting_ = Lift::given_up;
        }
      }
    } else if (depth_ == 2 && lifting_ == Lift::reading) {
      if (event.type == YAML_SEQUENCE_END_EVENT) {
        lifting_ = Lift::done;
        lift_->end = event.end_mark.index;
        lift_->found = true;
      } else if (!one_line_text(event)) {
        lifting_ = Lift::given_up;
        lift_->items.clear();
        lift_->texts.clear();
      } else {
        const auto& scalar = event.data.scalar;
        lift_->items.push_back({lift_->texts.size(), scalar.length, static_cast<int>(event.start_mark.line),
                                static_cast<int>(event.start_mark.column)});
        lift_->texts.append(reinterpret_cast<const char*>(scalar.value), scalar.length);
      }
    }
    if (starts && event.type != YAML_SCALAR_EVENT && event.type != YAML_ALIAS_EVENT) ++depth_;
    if (ends) --depth_;
  }

  static bool one_line_text(const yaml_event_t& event) {
    if (event.type != YAML_SCALAR_EVENT) return false;
    const auto& scalar = event.data.scalar;
    if (scalar.anchor != nullptr || scalar.tag != nullptr || event.start_mark.line != event.end_mark.line) return false;
    if (scalar.style == YAML_PLAIN_SCALAR_STYLE) {
      return !null_text(std::string_view(reinterpret_cast<const char*>(scalar.value), scalar.length));
    }
    return scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  }

  // The key starts its line: dropping it leaves no "? " or the like behind.
  bool only_spaces_before(std::size_t at) const {
    while (at > 0 && text_[at - 1] == ' ') --at;
    return at == 0 || text_[at - 1] == '\n';
  }

  static std::string tag(const yaml_char_t* t) { return t ? reinterpret_cast<const char*>(t) : std::string(); }

  // A name given again stands for the new node from there on.
  YAML::anchor_t define(const yaml_char_t* name) {
    if (name == nullptr) return YAML::NullAnchor;
    const auto id = ++last_anchor_;
    anchors_[reinterpret_cast<const char*>(name)] = id;
    return id;
  }

  YAML::anchor_t alias(const yaml_char_t* name) const {
    const auto it = anchors_.find(reinterpret_cast<const char*>(name));
    if (it == anchors_.end()) throw NotReadable{};  // yaml-cpp names the fault
    return it->second;
  }

  enum class Lift { none, reading, done, given_up };

  std::string_view text_;
  LiftedList* lift_;
  int depth_ = 0;
  std::uint64_t root_children_ = 0;
  bool block_root_ = false;
  bool candidate_ = false;
  Lift lifting_ = Lift::none;
  yaml_parser_t parser_{};
  std::unordered_map<std::string, YAML::anchor_t> anchors_;
  YAML::anchor_t last_anchor_ = YAML::NullAnchor;
};

bool blank_or_comment(std::string_view line) {
  const auto first = line.find_first_not_of(' ');
  return first == std::string_view::npos || line[first] == '#';
}

// The column of the text of a line "<spaces>- <text>" whose text is plain and
// cannot reach into the next line or open anything: letters, digits and a
// few marks, no colon, quote, bracket, tab or non-ASCII byte.
std::optional<std::size_t> one_line_item(std::string_view line) {
  const auto dash = line.find_first_not_of(' ');
  if (dash == std::string_view::npos || line.compare(dash, 2, "- ") != 0) return std::nullopt;
  const auto text = line.find_first_not_of(' ', dash + 2);
  if (text == std::string_view::npos || !std::isalnum(static_cast<unsigned char>(line[text]))) return std::nullopt;
  for (std::size_t i = text; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (!std::isalnum(c) && std::strchr(" ,._-/+=()@", c) == nullptr) return std::nullopt;
    if (c == ' ' && i + 1 < line.size() && line[i + 1] == '#') return std::nullopt;
  }
  return text;
}

// A list far over the entry bound costs the parser a few microseconds an item
// before it can be refused (half a second for the first 200,000). One-line
// items in a run at one column are found here at memory speed; the parser
// then reads only up to the run's second item, to make sure the run is one
// list in block context and not, say, the text of a block scalar, and to
// learn how many items came before. Anything less clear is left to the
// full pass.
std::optional<std::string> quick_entry_check(std::string_view text, const YamlBounds& bounds) {
  // No room for that many lines: the common case, found at memory speed.
  if (bounds.max_entries >= text.size() ||
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < bounds.max_entries)
    return std::nullopt;
  struct Item {
    int line;
    int column;
  };
  std::vector<Item> run;
  std::size_t run_column = 0;
  std::size_t second_end = 0;  // the end of the run's second line
  int line_no = 0;
  for (std::size_t pos = 0; pos < text.size() && run.size() <= bounds.max_entries; ++line_no) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (blank_or_comment(line)) continue;
    const auto item = line.size() <= bounds.max_scalar_bytes ? one_line_item(line) : std::nullopt;
    if (!item) {
      run.clear();
      continue;
    }
    const auto dash = line.find('-');
    if (run.empty() || dash != run_column) {
      run.clear();
      run_column = dash;
    }
    run.push_back({line_no, static_cast<int>(*item)});
    if (run.size() == 2) second_end = std::min(pos, text.size());
  }
  if (run.size() <= bounds.max_entries) return std::nullopt;

  ItemWatch watch;
  for (int i = 0; i < 2; ++i) {
    watch.line[i] = run[i].line;
    watch.column[i] = run[i].column;
  }
  BoundsHandler handler(bounds, &watch);
  try {
    EventWalk(text.substr(0, second_end)).run(handler);
  } catch (...) {
    return std::nullopt;  // the full pass says what is wrong
  }
  if (!watch.siblings) return std::nullopt;
  // The item the full pass would stop at, unless the node bound stops it first.
  const auto over = bounds.max_entries - watch.entries_before;  // 0-based in the run
  if (watch.total + over > bounds.max_nodes) return std::nullopt;
  YAML::Mark mark;
  mark.line = run[over].line;
  mark.column = run[over].column;
  return where(mark) + ": a list or map holds more than " + std::to_string(bounds.max_entries) + " entries";
}

}  // namespace

std::optional<std::string> check_yaml_bounds(const std::string& text, const YamlBounds& bounds, LiftedList* lift) {
  if (auto error = quick_entry_check(text, bounds)) return error;
  try {
    BoundsHandler handler(bounds);
    EventWalk(text, lift).run(handler);
    if (lift && !lift->found) {
      lift->items.clear();
      lift->texts.clear();
    }
    return std::nullopt;
  } catch (const ProfileError& e) {
    return e.what();
  } catch (const NotReadable&) {
    if (lift) {
      lift->found = false;
      lift->items.clear();
      lift->texts.clear();
    }
  } catch (const std::exception& e) {
    return e.what();
  }
  // The same bounds over yaml-cpp's own events: slower, but it reads what
  // libyaml refuses and says what is wrong as the tree reader would.
  std::istringstream in(text);
  BoundsHandler handler(bounds);
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(handler);
  } catch (const ProfileError& e) {
    return e.what();
  } catch (const YAML::DeepRecursion& e) {
    return where(e.mark) + ": nesting is deeper than " + std::to_string(bounds.max_depth) + " levels";
  } catch (const YAML::ParserException& e) {
    return where(e.mark) + ": " + e.msg;
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::nullopt;
}

std::string without_lifted(std::string_view text, const LiftedList& lift) {
  const auto begin = std::min(lift.begin, text.size());
  const auto end = std::min(std::max(lift.end, begin), text.size());
  const auto range = text.substr(begin, end - begin);
  // Only the line ends are kept (the tree reader counts lines by '\n'), and
  // the spaces that start the line after the list: every other value keeps
  // its line and column, and the tree reader skips no megabytes of blanks.
  const auto last_break = range.find_last_of("\r\n");
  const auto tail = last_break == std::string_view::npos ? range.size() : range.size() - last_break - 1;
  std::string out;
  out.reserve(text.size() - range.size());
  out.append(text.substr(0, begin));
  for (std::size_t i = 0; i + tail < range.size(); ++i) {
    if (range[i] == '\n' || range[i] == '\r') out += range[i];
  }
  out.append(tail, ' ');
  out.append(text.substr(end));
  return out;
}

}  // namespace clash

#include "config/yaml_bounds.hpp"

#include "config/profile_error.hpp"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace clash {

namespace {

std::string where(const YAML::Mark& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

class BoundsHandler : public YAML::EventHandler {
 public:
  explicit BoundsHandler(const YamlBounds& bounds) : bounds_(bounds) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    child(mark, nullptr);
    leaf(mark, anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    if (value.size() > bounds_.max_scalar_bytes) {
      throw ProfileError(where(mark) + ": a value is longer than " + std::to_string(bounds_.max_scalar_bytes >> 10) +
                         " KiB");
    }
    child(mark, &value);
    leaf(mark, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    child(mark, nullptr);
    const auto it = sizes_.find(anchor);
    if (it == sizes_.end()) {
      // Either undefined or still open: an alias inside its own anchor would
      // make the tree a cycle.
      throw ProfileError(where(mark) + ": an alias refers to a node that contains it");
    }
    count(mark, it->second);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    child(mark, nullptr);
    open(mark, anchor, false);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    child(mark, nullptr);
    open(mark, anchor, true);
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
  };

  // A key given twice would leave one of its values silently unused.
  void child(const YAML::Mark& mark, const std::string* text) {
    if (stack_.empty()) {
      return;
    }
    auto& parent = stack_.back();
    // Refused while reading, before a million-entry list is ever built.
    if ((!parent.map || parent.at_key) && ++parent.entries > bounds_.max_entries) {
      throw ProfileError(where(mark) + ": a list or map holds more than " + std::to_string(bounds_.max_entries) +
                         " entries");
    }
    if (!parent.map) {
      return;
    }
    if (parent.at_key && text && !parent.keys.insert(*text).second && *text != "<<") {
      throw ProfileError(where(mark) + ": the key \"" + text->substr(0, 64) + "\" appears twice in one map");
    }
    parent.at_key = !parent.at_key;
  }

  void leaf(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      sizes_[anchor] = 1;
    }
    count(mark, 1);
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map) {
    if (static_cast<int>(stack_.size()) >= bounds_.max_depth) {
      throw ProfileError(where(mark) + ": nesting is deeper than " + std::to_string(bounds_.max_depth) + " levels");
    }
    stack_.push_back(Open{anchor, 1, mark, map, true, 0, {}});
  }

  void close() {
    const auto anchor = stack_.back().anchor;
    const auto size = stack_.back().size;
    const auto mark = stack_.back().mark;
    stack_.pop_back();
    if (anchor != YAML::NullAnchor) {
      sizes_[anchor] = size;
    }
    count(mark, size, false);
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
  std::vector<Open> stack_;
  std::unordered_map<YAML::anchor_t, std::uint64_t> sizes_;
  std::uint64_t total_ = 0;
};

}  // namespace

std::optional<std::string> check_yaml_bounds(const std::string& text, const YamlBounds& bounds) {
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

}  // namespace clash

#include "core/yaml_reader.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <QByteArray>

#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace tavro {
namespace {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string where(const YAML::Mark& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1) + ": ";
}

// yaml-cpp writes the "\N" escape as a single byte, which is not UTF-8; such a
// text would be changed by every later step or fail to print.
void check_utf8(const std::string& text) {
  const QByteArray bytes = QByteArray::fromStdString(text);
  if (QString::fromUtf8(bytes).toUtf8() != bytes) throw Refused("YAML text is not valid UTF-8");
}

class Builder : public YAML::EventHandler {
public:
  explicit Builder(const YamlReader::Bounds& bounds) : bounds_(bounds) {}

  YamlValue::Ptr root() const { return root_ ? root_ : YamlValue::null(); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add(mark, Built{YamlValue::null(), 1, 0}, anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    if (value.size() > bounds_.max_scalar_bytes) {
      throw Refused(where(mark) + "a value is longer than " + std::to_string(bounds_.max_scalar_bytes >> 10) + " KiB");
    }
    check_utf8(value);
    add(mark, Built{YamlValue::scalar(value, tag == "?"), 1, 0}, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    // Either undefined or still open: an alias inside its own anchor would be a cycle.
    if (it == anchors_.end()) throw Refused(where(mark) + "an alias refers to a node that contains it");
    add(mark, it->second, YAML::NullAnchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, false);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, true);
  }
  void OnMapEnd() override { close(); }

private:
  struct Built {
    YamlValue::Ptr value;
    std::uint64_t nodes = 0;         // aliases expanded
    std::uint64_t merged_maps = 0;   // maps: reached through merge keys; lists: their maps' worth
  };
  struct Open {
    YAML::Mark mark;
    YAML::anchor_t anchor;
    bool map = false;
    std::vector<YamlValue::Ptr> items;
    std::vector<YamlValue::Entry> entries;
    YamlValue::Ptr key;  // maps: a key waiting for its value
    std::uint64_t nodes = 1;
    std::uint64_t merged_maps = 0;
  };

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool map) {
    if (static_cast<int>(stack_.size()) >= bounds_.max_depth) {
      throw Refused(where(mark) + "nesting is deeper than " + std::to_string(bounds_.max_depth) + " levels");
    }
    count(mark, 1);
    stack_.push_back(Open{mark, anchor, map, {}, {}, nullptr, 1, 0});
  }

  void close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    Built built{done.map ? YamlValue::map(std::move(done.entries)) : YamlValue::list(std::move(done.items)),
                done.nodes, done.merged_maps};
    if (done.anchor != YAML::NullAnchor) anchors_[done.anchor] = built;
    // Its nodes were counted into the total as they came.
    place(done.mark, std::move(built));
  }

  void add(const YAML::Mark& mark, Built built, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = built;
    count(mark, built.nodes);
    place(mark, std::move(built));
  }

  void count(const YAML::Mark& mark, std::uint64_t nodes) {
    total_ += nodes;
    if (total_ > bounds_.max_nodes) {
      throw Refused(where(mark) + "the document expands to more than " + std::to_string(bounds_.max_nodes) +
                    " values (aliases included)");
    }
  }

  void place(const YAML::Mark& mark, Built built) {
    if (stack_.empty()) {
      root_ = std::move(built.value);
      return;
    }
    Open& parent = stack_.back();
    parent.nodes += built.nodes;
    if (parent.map && !parent.key) {
      if (built.value->kind() != YamlValue::Kind::scalar) throw Refused(where(mark) + "a map key is not a text");
      entry(mark, parent);
      parent.key = std::move(built.value);
      return;
    }
    if (!parent.map) {
      entry(mark, parent);
      // What the list would cost as the value of a merge key.
      if (built.value->is_map()) parent.merged_maps += 1 + built.merged_maps;
      parent.items.push_back(std::move(built.value));
      return;
    }
    if (parent.key->is_merge_key()) merge(mark, parent, built);
    parent.entries.emplace_back(std::move(parent.key), std::move(built.value));
    parent.key = nullptr;
  }

  void entry(const YAML::Mark& mark, Open& parent) {
    const std::size_t n = parent.map ? parent.entries.size() : parent.items.size();
    if (n + 1 > bounds_.max_entries) {
      throw Refused(where(mark) + "a list or map holds more than " + std::to_string(bounds_.max_entries) + " entries");
    }
  }

  // "<<: *a" takes a's keys, and those a merges in itself; "<<: [*a, *b]" each in turn.
  void merge(const YAML::Mark& mark, Open& map, const Built& value) {
    if (value.value->is_map()) {
      map.merged_maps += 1 + value.merged_maps;
    } else if (value.value->kind() == YamlValue::Kind::list) {
      map.merged_maps += value.merged_maps;
    }
    if (map.merged_maps > bounds_.max_merged_maps) {
      throw Refused(where(mark) + "merge keys reach more than " + std::to_string(bounds_.max_merged_maps) + " maps");
    }
  }

  const YamlReader::Bounds& bounds_;
  std::vector<Open> stack_;
  std::unordered_map<YAML::anchor_t, Built> anchors_;
  std::uint64_t total_ = 0;
  YamlValue::Ptr root_;
};

}  // namespace

YamlValue::Ptr YamlReader::read(const QString& text, QString* error) { return read(text, error, Bounds()); }

YamlValue::Ptr YamlReader::read(const QString& text, QString* error, const Bounds& bounds) {
  const std::string bytes = text.toStdString();
  try {
    if (bytes.size() > bounds.max_bytes) {
      throw Refused("the document is larger than " + std::to_string(bounds.max_bytes >> 20) + " MiB");
    }
    std::istringstream in(bytes);
    YAML::Parser parser(in);
    Builder builder(bounds);
    parser.HandleNextDocument(builder);
    return builder.root();
  } catch (const YAML::Exception& e) {
    if (error) *error = QString::fromStdString(e.mark.is_null() ? e.msg : where(e.mark) + e.msg);
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
  }
  return nullptr;
}

}  // namespace tavro

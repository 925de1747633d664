#include "core/lan_guard.hpp"

namespace tavro {

YamlValue::Ptr LanGuard::close_lan(const YamlValue& profile) {
  if (!profile.is_map()) return nullptr;
  const YamlValue* value = profile.find("allow-lan");
  if (!value || value->kind() == YamlValue::Kind::null || value->to_json() == false) return nullptr;
  std::vector<YamlValue::Entry> entries = profile.entries();
  const YamlValue::Ptr closed = YamlValue::scalar("false", true);
  bool own = false;
  for (auto& [key, item] : entries) {
    if (!key->is_merge_key() && key->text() == "allow-lan") {
      item = closed;
      own = true;
    }
  }
  // Given only through a merge key: the map's own key wins over merged ones.
  if (!own) entries.emplace_back(YamlValue::scalar("allow-lan", true), closed);
  return YamlValue::map(std::move(entries));
}

}  // namespace tavro

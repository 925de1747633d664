#include "group/select_group.hpp"

namespace clash {

bool SelectGroup::select(const std::string& member) {
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i]->name() == member) {
      selected_.store(i);
      return true;
    }
  }
  return false;
}

}  // namespace clash

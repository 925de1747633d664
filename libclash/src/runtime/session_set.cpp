#include "runtime/session_set.hpp"

#include "runtime/error_funnel.hpp"

#include <thread>
#include <vector>

namespace clash {

std::uint64_t SessionSet::add(Entry entry) {
  const std::size_t index = std::hash<std::thread::id>{}(std::this_thread::get_id()) % shard_count;
  Shard& shard = shards_[index];
  std::lock_guard lock(shard.mutex);
  const std::uint64_t id = shard.next++ * shard_count + index;
  shard.entries.emplace(id, std::move(entry));
  return id;
}

void SessionSet::erase(std::uint64_t id) {
  Shard& shard = shards_[id % shard_count];
  std::lock_guard lock(shard.mutex);
  shard.entries.erase(id);
}

void SessionSet::report(const std::exception_ptr& e) {
  logger_.write(log_level_of(e), "task ended by an exception: " + describe(e));
}

void SessionSet::cancel_all() {
  std::vector<Entry> entries;
  for (auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    for (auto& [id, e] : shard.entries) entries.push_back(e);
  }
  for (auto& e : entries) {
    asio::post(e.executor, [weak = e.signal] {
      if (auto s = weak.lock()) s->emit(asio::cancellation_type::terminal);
    });
  }
}

void SessionSet::forget_all() {
  for (auto& shard : shards_) {
    std::unordered_map<std::uint64_t, Entry> entries;
    {
      std::lock_guard lock(shard.mutex);
      entries.swap(shard.entries);
    }
  }
}

std::size_t SessionSet::size() const {
  std::size_t n = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    n += shard.entries.size();
  }
  return n;
}

}  // namespace clash

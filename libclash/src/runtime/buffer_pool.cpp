#include "runtime/buffer_pool.hpp"

#include <vector>

namespace clash {

namespace {
constexpr std::size_t kept_per_thread = 16;

std::vector<std::unique_ptr<char[]>>& free_list() {
  thread_local std::vector<std::unique_ptr<char[]>> list;
  return list;
}
}  // namespace

PooledBuffer PooledBuffer::acquire() {
  auto& list = free_list();
  if (!list.empty()) {
    auto data = std::move(list.back());
    list.pop_back();
    return PooledBuffer(std::move(data));
  }
  return PooledBuffer(std::make_unique_for_overwrite<char[]>(size));
}

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
  }
  return *this;
}

void PooledBuffer::release() {
  if (!data_) return;
  auto& list = free_list();
  if (list.size() < kept_per_thread) list.push_back(std::move(data_));
  data_.reset();
}

}  // namespace clash

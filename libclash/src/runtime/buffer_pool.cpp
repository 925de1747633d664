#include "runtime/buffer_pool.hpp"

#include <vector>

namespace clash {

namespace {
using FreeList = std::vector<std::unique_ptr<char[]>>;

// Kept per thread: the big ones a few relays' worth, the small ones enough
// for a burst of new tunnels (16 KiB each, 1 MiB in all).
constexpr std::size_t kept_big = 16;
constexpr std::size_t kept_small = 64;

FreeList& free_list(std::size_t capacity) {
  thread_local FreeList big;
  thread_local FreeList small;
  return capacity == PooledBuffer::small_size ? small : big;
}
}  // namespace

PooledBuffer PooledBuffer::take(std::size_t capacity) {
  auto& list = free_list(capacity);
  if (!list.empty()) {
    auto data = std::move(list.back());
    list.pop_back();
    return PooledBuffer(std::move(data), capacity);
  }
  return PooledBuffer(std::make_unique_for_overwrite<char[]>(capacity), capacity);
}

PooledBuffer PooledBuffer::acquire() { return take(size); }

PooledBuffer PooledBuffer::acquire_small() { return take(small_size); }

PooledBuffer& PooledBuffer::operator=(PooledBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PooledBuffer::release() {
  if (!data_) return;
  auto& list = free_list(capacity_);
  if (list.size() < (capacity_ == small_size ? kept_small : kept_big)) list.push_back(std::move(data_));
  data_.reset();
  capacity_ = 0;
}

}  // namespace clash

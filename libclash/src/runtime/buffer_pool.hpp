#pragma once

// Relay buffers, reused per thread. A relay holds one only while data flows,
// so thousands of idle connections hold none. Two sizes: bulk transfers take
// the big ones, the first small exchanges of a tunnel the small ones.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace clash {

class PooledBuffer {
 public:
  static constexpr std::size_t size = 256 * 1024;
  static constexpr std::size_t small_size = 16 * 1024;

  PooledBuffer() = default;
  // size bytes.
  static PooledBuffer acquire();
  // small_size bytes.
  static PooledBuffer acquire_small();
  PooledBuffer(PooledBuffer&& other) noexcept
      : data_(std::move(other.data_)), capacity_(std::exchange(other.capacity_, 0)) {}
  PooledBuffer& operator=(PooledBuffer&& other) noexcept;
  ~PooledBuffer() { release(); }

  explicit operator bool() const { return data_ != nullptr; }
  boost::asio::mutable_buffer buffer() { return {data_.get(), capacity_}; }
  std::size_t capacity() const { return capacity_; }
  char* data() { return data_.get(); }
  void release();

 private:
  PooledBuffer(std::unique_ptr<char[]> data, std::size_t capacity) : data_(std::move(data)), capacity_(capacity) {}
  static PooledBuffer take(std::size_t capacity);
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

}  // namespace clash

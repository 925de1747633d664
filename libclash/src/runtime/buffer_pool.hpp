#pragma once

// Relay buffers, reused per thread. A relay holds one only while data flows,
// so thousands of idle connections hold none.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <memory>

namespace clash {

class PooledBuffer {
 public:
  static constexpr std::size_t size = 256 * 1024;

  PooledBuffer() = default;
  static PooledBuffer acquire();
  PooledBuffer(PooledBuffer&&) noexcept = default;
  PooledBuffer& operator=(PooledBuffer&& other) noexcept;
  ~PooledBuffer() { release(); }

  explicit operator bool() const { return data_ != nullptr; }
  boost::asio::mutable_buffer buffer() { return {data_.get(), size}; }
  char* data() { return data_.get(); }
  void release();

 private:
  explicit PooledBuffer(std::unique_ptr<char[]> data) : data_(std::move(data)) {}
  std::unique_ptr<char[]> data_;
};

}  // namespace clash

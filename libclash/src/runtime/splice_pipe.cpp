#include "runtime/splice_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace clash {

namespace {
constexpr std::size_t kept_per_thread = 16;

std::vector<std::pair<int, int>>& free_list() {
  thread_local struct List {
    std::vector<std::pair<int, int>> pipes;
    ~List() {
      for (auto [r, w] : pipes) {
        ::close(r);
        ::close(w);
      }
    }
  } list;
  return list.pipes;
}
}  // namespace

SplicePipe SplicePipe::acquire() {
  auto& list = free_list();
  if (!list.empty()) {
    auto [r, w] = list.back();
    list.pop_back();
    return SplicePipe(r, w);
  }
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return SplicePipe();
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);  // bigger moves per call where allowed
  return SplicePipe(fds[0], fds[1]);
}

SplicePipe::SplicePipe(SplicePipe&& other) noexcept
    : read_fd_(std::exchange(other.read_fd_, -1)), write_fd_(std::exchange(other.write_fd_, -1)) {}

SplicePipe& SplicePipe::operator=(SplicePipe&& other) noexcept {
  if (this != &other) {
    release(false);
    read_fd_ = std::exchange(other.read_fd_, -1);
    write_fd_ = std::exchange(other.write_fd_, -1);
  }
  return *this;
}

void SplicePipe::release(bool empty) {
  if (read_fd_ < 0) return;
  auto& list = free_list();
  if (empty && list.size() < kept_per_thread) {
    list.emplace_back(read_fd_, write_fd_);
  } else {
    ::close(read_fd_);
    ::close(write_fd_);
  }
  read_fd_ = write_fd_ = -1;
}

}  // namespace clash

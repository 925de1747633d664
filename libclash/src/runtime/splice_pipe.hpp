#pragma once

// A kernel pipe for moving bytes socket to socket with splice(2), without
// copying them through user space. Reused per thread like relay buffers; a
// relay holds one only while data flows, and only an empty pipe goes back.

namespace clash {

class SplicePipe {
 public:
  SplicePipe() = default;
  static SplicePipe acquire();  // an invalid pipe when the system has none to give
  SplicePipe(SplicePipe&& other) noexcept;
  SplicePipe& operator=(SplicePipe&& other) noexcept;
  ~SplicePipe() { release(false); }

  explicit operator bool() const { return read_fd_ >= 0; }
  int read_fd() const { return read_fd_; }
  int write_fd() const { return write_fd_; }
  // Back to the pool when empty, else closed.
  void release(bool empty);

 private:
  SplicePipe(int r, int w) : read_fd_(r), write_fd_(w) {}
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace clash

#pragma once

// One direction of a relayed TCP connection for the floor programs: bytes
// from `in` to `out` through a pipe with splice(2), never through user space.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace floors {

inline constexpr std::size_t splice_chunk = 1 << 20;

struct SpliceLane {
  int in = -1;
  int out = -1;
  int pipe_r = -1;
  int pipe_w = -1;
  std::size_t in_pipe = 0;
  bool eof = false;
  bool done = false;  // the end went on to `out`

  bool open(int from, int to) {
    in = from;
    out = to;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0) return false;
    pipe_r = fds[0];
    pipe_w = fds[1];
    fcntl(pipe_w, F_SETPIPE_SZ, static_cast<int>(splice_chunk));
    return true;
  }

  void close_pipe() {
    if (pipe_r >= 0) ::close(pipe_r);
    if (pipe_w >= 0) ::close(pipe_w);
    pipe_r = pipe_w = -1;
  }

  // Moves what it can without waiting; false when the lane failed.
  bool pump() {
    for (;;) {
      if (in_pipe > 0) {
        const auto m = splice(pipe_r, nullptr, out, nullptr, in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (m < 0) return errno == EAGAIN;
        in_pipe -= static_cast<std::size_t>(m);
        if (in_pipe > 0) continue;
      }
      if (eof) {
        if (!done) shutdown(out, SHUT_WR);
        done = true;
        return true;
      }
      const auto n = splice(in, nullptr, pipe_w, nullptr, splice_chunk, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n == 0) {
        eof = true;
        continue;
      }
      if (n < 0) return errno == EAGAIN;
      in_pipe = static_cast<std::size_t>(n);
    }
  }
};

}  // namespace floors

#pragma once

// The engine's side of the TUN helper: starts the privileged helper program,
// lets only that child connect to a private Unix socket, sends the request
// and receives the device's descriptor (SCM_RIGHTS). The helper keeps its
// routes and rules while the socket stays open; dropping the TunDevice (or
// the engine dying) closes it, and the helper removes everything and exits.

#include "proto/tun_request.hpp"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace clash {

class TunDevice {
 public:
  TunDevice(int tun_fd, int control_fd, pid_t helper, int index);
  ~TunDevice();
  TunDevice(const TunDevice&) = delete;
  TunDevice& operator=(const TunDevice&) = delete;

  int fd() const { return tun_fd_; }
  int index() const { return index_; }
  pid_t helper_pid() const { return helper_; }
  // Readable (at end of file) once the helper has gone.
  int control_fd() const { return control_fd_; }
  // Closes the socket and waits for the helper to finish its clean-up.
  void close();

 private:
  int tun_fd_ = -1;
  int control_fd_ = -1;
  pid_t helper_ = -1;
  int index_ = 0;
};

// How to start the installed helper (TAVRO_TUN_HELPER names another path):
// directly when we are root or the file holds its capability (setcap),
// through pkexec and the polkit action otherwise.
std::vector<std::string> tun_helper_command();

// What start_tun_helper answers when cancel_fd became readable first.
inline constexpr const char* kTunStartCancelled = "cancelled";

// command: the helper and what starts it, e.g. {"pkexec", "/usr/libexec/tavro-pro/tavro-tun-helper"};
// "--socket PATH" is appended. Returns the device or a message for the user.
// cancel_fd (optional): once readable, the helper (or pkexec's password
// prompt) is ended and kTunStartCancelled answered.
std::variant<std::unique_ptr<TunDevice>, std::string> start_tun_helper(
    const std::vector<std::string>& command, const TunRequest& request,
    std::chrono::milliseconds timeout = std::chrono::seconds(60), int cancel_fd = -1);

// The rest of the start once the helper has connected: sends the request over
// control_fd (taken over) and reads the helper's answer. A refusal is reported
// in the helper's words even when the helper closed before reading the
// request. helper (or none, -1) is reaped unless the device is answered.
std::variant<std::unique_ptr<TunDevice>, std::string> exchange_with_tun_helper(
    int control_fd, pid_t helper, const TunRequest& request, std::chrono::steady_clock::time_point deadline,
    int cancel_fd = -1);

}  // namespace clash

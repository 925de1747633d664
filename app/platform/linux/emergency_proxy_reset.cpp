#include "platform/linux/emergency_proxy_reset.hpp"

#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavro {
namespace {

constexpr std::size_t path_size = 4096;

// Filled by prepare() on the main thread before arm() publishes it.
struct Prepared {
  char gsettings[path_size] = {};
  char kioslaverc[path_size] = {};
  char kioslaverc_next[path_size] = {};
};
Prepared prepared;
std::atomic<bool> armed_flag{false};
// kioslaverc is read here: a handler must not allocate. Larger files are left alone.
char kde_text[64 * 1024];

bool copy_path(char* to, const QByteArray& from) {
  if (from.isEmpty() || std::size_t(from.size()) >= path_size) return false;
  std::memcpy(to, from.constData(), std::size_t(from.size()) + 1);
  return true;
}

void sleep_ms(long ms) {
  timespec time{0, ms * 1000000L};
  while (::nanosleep(&time, &time) != 0 && errno == EINTR) {
  }
}

void clear_gnome() {
  if (prepared.gsettings[0] == '\0') return;
  static const char* const argv[] = {"gsettings", "set", "org.gnome.system.proxy", "mode", "none", nullptr};
  // A raw clone is a fork without glibc's fork handlers and allocator locks.
  const long pid = ::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid < 0) return;
  if (pid == 0) {
    ::execve(prepared.gsettings, const_cast<char* const*>(argv), environ);
    ::_exit(127);
  }
  // dconf answers in tens of milliseconds; a hung session bus must not hold the exit.
  for (int waited = 0; waited < 80; ++waited) {
    int status = 0;
    const pid_t done = ::waitpid(pid_t(pid), &status, WNOHANG);
    if (done == pid_t(pid) || (done < 0 && errno != EINTR)) return;
    sleep_ms(10);
  }
  ::kill(pid_t(pid), SIGKILL);
  int status = 0;
  ::waitpid(pid_t(pid), &status, 0);
}

void clear_kde() {
  if (prepared.kioslaverc[0] == '\0') return;
  const int in = ::open(prepared.kioslaverc, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  struct stat info = {};
  std::size_t size = 0;
  bool whole = ::fstat(in, &info) == 0 && std::size_t(info.st_size) < sizeof kde_text;
  while (whole) {
    const ssize_t got = ::read(in, kde_text + size, sizeof kde_text - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += std::size_t(got);
    whole = size < sizeof kde_text;
  }
  ::close(in);
  if (!whole || !EmergencyProxyReset::switch_off_kde(kde_text, size)) return;
  // A new file then a rename, so a crash half-way never leaves KDE a torn file.
  const int out = ::open(prepared.kioslaverc_next, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777);
  if (out < 0) return;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t put = ::write(out, kde_text + written, size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += std::size_t(put);
  }
  const bool ok = written == size && ::fsync(out) == 0;
  ::close(out);
  if (ok) {
    ::rename(prepared.kioslaverc_next, prepared.kioslaverc);
  } else {
    ::unlink(prepared.kioslaverc_next);
  }
}

bool starts_with(const char* at, const char* end, const char* word) {
  const std::size_t length = std::strlen(word);
  return std::size_t(end - at) >= length && std::memcmp(at, word, length) == 0;
}

}  // namespace

void EmergencyProxyReset::prepare(const QString& kioslaverc) {
  if (armed_flag.load()) return;  // in use by a handler that may run any moment
  prepared = Prepared{};
  copy_path(prepared.gsettings, QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("gsettings"))));
  if (copy_path(prepared.kioslaverc, QFile::encodeName(kioslaverc))) {
    copy_path(prepared.kioslaverc_next, QFile::encodeName(kioslaverc + QStringLiteral(".tavro-off")));
  }
}

void EmergencyProxyReset::arm() { armed_flag.store(true); }
void EmergencyProxyReset::disarm() { armed_flag.store(false); }
bool EmergencyProxyReset::armed() { return armed_flag.load(); }

void EmergencyProxyReset::run() noexcept {
  if (!armed_flag.exchange(false)) return;
  const int saved_errno = errno;
  clear_gnome();
  clear_kde();
  errno = saved_errno;
}

bool EmergencyProxyReset::switch_off_kde(char* text, std::size_t size) noexcept {
  const char* const end = text + size;
  bool in_section = false;
  bool changed = false;
  for (char* line = text; line < end;) {
    char* next = static_cast<char*>(std::memchr(line, '\n', std::size_t(end - line)));
    char* line_end = next ? next : text + size;
    char* at = line;
    while (at < line_end && (*at == ' ' || *at == '\t')) ++at;
    if (at < line_end && *at == '[') {
      in_section = starts_with(at, line_end, "[Proxy Settings]");
    } else if (in_section && starts_with(at, line_end, "ProxyType")) {
      at += std::strlen("ProxyType");
      while (at < line_end && (*at == ' ' || *at == '\t')) ++at;
      if (at < line_end && *at == '=') {
        ++at;
        while (at < line_end && (*at == ' ' || *at == '\t')) ++at;
        char* value = at;
        const bool one_digit = value < line_end && *value >= '0' && *value <= '9' &&
                               (value + 1 == line_end || value[1] == ' ' || value[1] == '\t' || value[1] == '\r');
        if (one_digit && *value != '0') {
          *value = '0';
          changed = true;
        }
      }
    }
    line = next ? next + 1 : text + size;
  }
  return changed;
}

}  // namespace tavro

#include "shell/termination_signals.hpp"

#include "base/log_categories.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavro {

#if defined(Q_OS_UNIX)

namespace {

// Signal handlers reach only what is process-wide: the self-pipe whose write
// end hands the first signal to the event loop, the action for a dying
// process, the first signal's number and the deadline's timer.
int signal_pipe[2] = {-1, -1};
std::atomic<int> write_end{-1};
std::atomic<TerminationSignals::Emergency> emergency_action{nullptr};
std::atomic<int> first_signal{0};
timer_t deadline_timer;
std::atomic<bool> deadline_ready{false};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Room for the crash handler when the crash is a stack overflow.
alignas(16) char crash_stack[64 * 1024];
// What handled each crash signal before (the default, or a sanitizer's report).
struct sigaction previous_crash_action[NSIG];

void run_emergency() {
  if (const auto action = emergency_action.load()) action();
}

// The deadline passed, a second signal came, or there is no loop left to quit.
[[noreturn]] void end_now(int number) {
  run_emergency();
  ::_exit(128 + number);
}

void on_signal(int number) {
  const int fd = write_end.load();
  int none = 0;
  if (fd < 0 || !first_signal.compare_exchange_strong(none, number)) end_now(number);
  if (deadline_ready.load()) {
    itimerspec in = {};
    in.it_value.tv_sec = TerminationSignals::deadline_ms / 1000;
    in.it_value.tv_nsec = long(TerminationSignals::deadline_ms % 1000) * 1000000L;
    ::timer_settime(deadline_timer, 0, &in, nullptr);
  }
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
}

void on_deadline(int) { end_now(first_signal.load() != 0 ? first_signal.load() : SIGALRM); }

void on_crash(int number) {
  run_emergency();
  // The earlier handler takes the signal raised again (or the fault met again
  // on return): the default end with its core dump, or a sanitizer's report.
  ::sigaction(number, &previous_crash_action[number], nullptr);
  ::raise(number);
}

}  // namespace

TerminationSignals::TerminationSignals(Emergency emergency, QObject* parent) : QObject(parent) {
  emergency_action.store(emergency);
  first_signal.store(0);

  stack_t stack = {};
  stack.ss_sp = crash_stack;
  stack.ss_size = sizeof crash_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction crash = {};
  crash.sa_handler = &on_crash;
  sigemptyset(&crash.sa_mask);
  crash.sa_flags = SA_RESETHAND | SA_ONSTACK;
  for (int number : kCrashSignals) {
    struct sigaction before = {};
    ::sigaction(number, &crash, &before);
    if (before.sa_handler != &on_crash) previous_crash_action[number] = before;
  }

  struct sigaction deadline = {};
  deadline.sa_handler = &on_deadline;
  sigemptyset(&deadline.sa_mask);
  ::sigaction(SIGALRM, &deadline, nullptr);
  sigevent event = {};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGALRM;
  if (!deadline_ready.load() && ::timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) == 0) deadline_ready.store(true);

  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
    qCWarning(lc_shell) << "Termination signals end the program at once: no socket pair";
  } else {
    ::fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    write_end.store(signal_pipe[1]);
    notifier_ = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      unsigned char byte = 0;
      if (::read(signal_pipe[0], &byte, 1) != 1) return;
      qCInfo(lc_shell) << "Received signal" << int(byte) << "- quitting within" << deadline_ms << "ms";
      emit received(byte);
      QCoreApplication::quit();
    });
  }
  struct sigaction action = {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  // The handlers stay: a signal from now on, or the deadline of one received
  // before, ends the process at once after the emergency action.
  write_end.store(-1);
  notifier_.reset();
  for (int& fd : signal_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

#else

TerminationSignals::TerminationSignals(Emergency, QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;

#endif

}  // namespace tavro

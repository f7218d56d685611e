/*
 * Installs handlers for SIGINT, SIGTERM and SIGHUP that write a byte to a non-blocking pipe. A
 * socket notifier on the read end drains the pipe in the event loop and calls the close function,
 * retrying every 10 ms while it returns false.
 */
#include "app/signal_close.h"

#include <QSocketNotifier>
#include <QTimer>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "link/serial_device.h"
#endif

namespace quorv {
namespace {

volatile std::sig_atomic_t received = 0;

#ifndef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int wakePipe[2] = {-1, -1};

void OnSignal(int signal) {
  if (received != 0) {
    ReleaseHeldDevicesAtExit();
    constexpr char kText[] = "quorvsetup: second signal: ending at once\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
    // _Exit skips destructors and atexit handlers. For example, a second SIGINT (2) exits with
    // 130.
    std::_Exit(128 + signal);
  }
  received = signal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(wakePipe[1], &byte, 1);
}
#endif

}  // namespace

SignalClose::SignalClose(std::function<bool()> close) : close_(std::move(close)) {
  received = 0;
#ifndef _WIN32
  if (pipe(wakePipe) != 0) return;
  // With both ends non-blocking, the handler's write cannot block on a full pipe, and the drain
  // loop stops once the pipe is empty.
  for (int fd : wakePipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (int fd : wakePipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    while (read(wakePipe[0], &byte, 1) > 0) {
    }
    CloseNow();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by a signal resume rather than fail.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) sigaction(signal, &action, nullptr);
#endif
}

SignalClose::~SignalClose() {
#ifndef _WIN32
  // A failed pipe leaves notifier_ null and no handlers installed, so there is nothing to undo.
  if (notifier_ == nullptr) return;
  for (int signal : kSignals) std::signal(signal, SIG_DFL);
  delete notifier_;
  for (int& fd : wakePipe) {
    close(fd);
    fd = -1;
  }
#endif
}

int SignalClose::Received() {
  return received;
}

void SignalClose::CloseNow() {
  // A false result schedules another try on this object, so the retries stop if the object is
  // destroyed.
  if (!close_()) QTimer::singleShot(10, this, [this] { CloseNow(); });
}

}  // namespace quorv

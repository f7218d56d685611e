/*
 * Routes SIGINT, SIGTERM and SIGHUP (SIGINT, SIGBREAK and SIGTERM on Windows) through one handler
 * that either ends the process at once or only records a stop request. Three atomics are shared
 * between the handler and the runs: DeferredInterruption objects count nested deferral times in
 * gDeferring, the first signal in such a time lands in gSignal, and gStop is raised for the links
 * that hold StopRequest(). ForgetStopSignal clears only gSignal, so gStop stays raised.
 */
#include "cli/interruption.h"

#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "link/serial_device.h"

namespace quorv::cli {
namespace {

std::atomic<bool> gStop{false};
std::atomic<int> gSignal{0};
std::atomic<int> gDeferring{0};  // how many runs defer a first signal now

// Exits with 128 + the signal (SIGINT 2 gives 130). std::_Exit runs no atexit handlers and flushes
// no streams, so the held devices are released by hand first.
[[noreturn]] void EndAtOnce(int signal) {
  ReleaseHeldDevicesAtExit();
  std::_Exit(128 + signal);
}

extern "C" void OnStopSignal(int signal) {
#ifdef _WIN32
  std::signal(signal, OnStopSignal);  // the handler is reset on every delivery
#endif
  int none = 0;
  // The exchange succeeds only while gSignal is still 0, so only the first signal in a deferral
  // time is recorded. A second one fails it and ends at once, as does any signal while nothing
  // defers.
  if (gDeferring.load() == 0 || !gSignal.compare_exchange_strong(none, signal)) {
#ifndef _WIN32
    if (gDeferring.load() != 0) {
      static const char kText[] = "quorvctl: second signal: ending at once\n";
      // write is used here because it may be called from a signal handler, unlike stdio. The minus
      // one leaves out the terminating NUL.
      [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
    }
#endif
    EndAtOnce(signal);
  }
  gStop.store(true);
}

}  // namespace

void InstallInterruptHandlers() {
#ifdef _WIN32
  // Ctrl+C arrives as SIGINT, Ctrl+Break as SIGBREAK: both stop at the safe point.
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGBREAK, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
#else
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls cut by the signal resume instead of failing with EINTR, since the
  // run goes on to its safe point.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
#endif
}

const std::atomic<bool>& StopRequest() {
  return gStop;
}

int StopSignal() {
  return gSignal.load();
}

DeferredInterruption::DeferredInterruption() {
  gDeferring.fetch_add(1);
}

DeferredInterruption::~DeferredInterruption() {
  gDeferring.fetch_sub(1);
}

void ForgetStopSignal() {
  gSignal.store(0);
}

// The tests run in order, so a port still connecting is described as such whatever its phase, and
// EPLD steps are checked before firmware steps.
std::string WaitDescription(const PortActivity& activity) {
  if (activity.connecting) return "waiting for the connect attempt to end";
  if (activity.phase && IsEpldStep(*activity.phase)) {
    return "waiting for the EPLD steps in progress to end and ISP mode to be left";
  }
  if (activity.phase && IsFirmwareStep(*activity.phase)) {
    return "waiting for the flash command in progress; the firmware marker will not be written";
  }
  if (activity.lastStatus.empty()) return "waiting for the command in progress to end";
  return "waiting for the command in progress to end (" + activity.lastStatus + ")";
}

}  // namespace quorv::cli

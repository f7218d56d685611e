// What quorvctl does with SIGINT, SIGTERM and SIGHUP (SIGINT and SIGTERM on
// Windows), and with a closed output pipe.
//
// While ports are being worked on, the first signal only asks each port to
// stop at its next safe point (a firmware run before its marker) or after
// the step that must not be cut (an EPLD erase-program-verify, then leaving
// ISP mode); the run then ends with 128 + the signal number. A second signal
// ends the process at once, after giving up every port's exclusive use.
// Outside that work, the first signal ends the process at once. `watch`
// defers the first signal for as long as it watches: it is its normal end.
#pragma once

#include <atomic>
#include <string>

#include "cli/console_ui.h"

namespace quorv::cli {

// Installs the handlers and ignores SIGPIPE, so that a closed output pipe
// becomes a failed write instead of the end of the process.
void InstallInterruptHandlers();

// The stop request that the links of this process point to.
const std::atomic<bool>& StopRequest();
// The signal that asked to stop, 0 while none did.
int StopSignal();

// Marks the time in which a first signal is deferred to the ports' safe points.
// Such times may nest (a watch and each probe's run in it).
class DeferredInterruption {
 public:
  DeferredInterruption();
  ~DeferredInterruption();
  DeferredInterruption(const DeferredInterruption&) = delete;
  DeferredInterruption& operator=(const DeferredInterruption&) = delete;
};

// A signal that ended a watch between probes cut no work: the exit status is
// then the probes' own instead of 128 + the signal.
void ForgetStopSignal();

// What one port still does after a stop request, from the step it is at:
// "waiting for the EPLD steps in progress to end and ISP mode to be left".
std::string WaitDescription(const PortActivity& activity);

}  // namespace quorv::cli

// Exit statuses of quorvctl and the one-line error reports behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link/serial_device.h"
#include "link/status.h"

namespace quorv::cli {

// Scripts rely on these numbers; with several ports the highest one wins.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUsage = 2,            // bad command line, refused confirmation, bad address text
  kExitNoProbe = 3,          // could not connect, or nothing identified itself as a probe
  kExitProbeOperation = 4,   // an operation on the probe failed
  kExitBadInput = 5,         // a bad image or input file
  kExitPortUnavailable = 6,  // the port is missing, in use, or not permitted
  // Everything on the probe passed, but stdout or stderr could not take all
  // of the output (a closed pipe, a full disk). A failure above wins over it.
  kExitOutputLost = 7,
};

// A run ended early by signal N (SIGINT, SIGTERM, SIGHUP) exits with 128 + N,
// after each port finished or stopped at its safe point; that wins over all.
inline constexpr int kExitSignalBase = 128;

// The exit status of the run from the commands' own `status`, as it stands
// now: 128 + the signal that stopped the run, else kExitOutputLost when all
// passed but a report line or some output on stdout or stderr was lost. The
// process exits with it, and the --json document states it.
int RunExitStatus(int status);

// One failure of one port, reported as a single line on stderr.
struct Failure {
  int exit = kExitProbeOperation;
  std::string step;                  // what was being done: "firmware update"
  std::optional<StatusCode> status;  // the status code, when the step returned one
  std::string meaning;               // in place of the code's own meaning, where that would mislead
  std::optional<std::uint32_t> address;  // flash address the failing command worked on
  std::string detail;                    // a more precise reason, such as a message text
  std::string hint;                      // what the user can do about it
};

// Failures are built through these: gcc warns about designated initialisers
// that leave fields out, and most failures carry only a few of them.
Failure MakeFailure(int exit, std::string step, std::string detail = {}, std::string hint = {});
Failure StatusFailure(int exit, std::string step, StatusCode status);
// A step that a stop request ended before it changed anything: -4009 with
// "not started; WHAT is as before" (`what`: "the firmware").
Failure NotStartedFailure(std::string step, const std::string& what);

// "error: PORT: STEP failed: MEANING (CODE NAME) at 0xADDR: DETAIL: HINT",
// leaving out what the failure does not carry. `port` may be empty.
std::string FormatErrorLine(const std::string& port, const Failure& failure);
// The same without "error: " and the port, for JSON documents.
std::string FormatFailure(const Failure& failure);

// A failed port open, with the reason the operating system gave. `path` is the
// device tried, for the group a permission hint names ("dialout" without it).
Failure OpenFailure(const PortOpenFailure& reason, const std::string& path = {});

// The exit status of a status code returned by an operation on a connected
// probe: a bad image is the file's fault, anything else the probe's.
int ExitForOperation(StatusCode status);

}  // namespace quorv::cli

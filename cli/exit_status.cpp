/*
 * Turns outcomes into exit statuses and one-line error reports. RunExitStatus settles the final
 * status from the commands' own result, the stop signal and whether all output got through.
 * MakeFailure and StatusFailure build Failure values, which the other builders then refine.
 * FormatFailure joins whichever parts a Failure carries into one text, and FormatErrorLine puts
 * "error: " and the port in front of it.
 */
#include "cli/exit_status.h"

#include <cstdio>

#include "cli/interruption.h"
#include "cli/report_file.h"
#include "link/network_device.h"
#include "link/open_failure_text.h"

namespace quorv::cli {

int RunExitStatus(int status) {
  // A stop by signal wins over every other result, failures included: SIGINT (2) gives 130.
  if (const int signal = StopSignal(); signal != 0) return kExitSignalBase + signal;
  // Both streams are flushed first, so that a write error still held in a buffer shows up in
  // ferror below.
  const bool flushed = std::fflush(stdout) == 0 && std::fflush(stderr) == 0;
  const bool lost =
      !flushed || std::ferror(stdout) != 0 || std::ferror(stderr) != 0 || ReportLineLost();
  // Lost output only turns success into kExitOutputLost; a failing status such as 4 stays 4.
  return status == kExitSuccess && lost ? kExitOutputLost : status;
}

Failure MakeFailure(int exit, std::string step, std::string detail, std::string hint) {
  Failure failure;
  failure.exit = exit;
  failure.step = std::move(step);
  failure.detail = std::move(detail);
  failure.hint = std::move(hint);
  return failure;
}

Failure StatusFailure(int exit, std::string step, StatusCode status) {
  Failure failure = MakeFailure(exit, std::move(step));
  failure.status = status;
  return failure;
}

Failure NotStartedFailure(std::string step, const std::string& what) {
  // The detail is replaced: with what = "the firmware" it reads "not started; the firmware as
  // before".
  Failure failure = StatusFailure(kExitProbeOperation, std::move(step), kStopped);
  failure.detail = "not started; " + what + " as before";
  return failure;
}

std::string FormatFailure(const Failure& failure) {
  std::string text = failure.step + " failed";
  if (failure.status) {
    // The words first; the code, for a search or a bug report, after them.
    text +=
        ": " +
        (failure.meaning.empty() ? std::string(StatusMeaning(*failure.status)) : failure.meaning) +
        " (" + std::to_string(*failure.status) + " " + std::string(StatusName(*failure.status)) +
        ")";
  }
  if (failure.address) {
    // 24 characters hold " at 0x", up to eight hex digits and the terminator; 0x10400 prints as "
    // at 0x10400".
    char at[24];
    std::snprintf(at, sizeof at, " at 0x%X", static_cast<unsigned>(*failure.address));
    text += at;
  }
  // Detail and hint each follow only when non-empty, so a Failure carrying just a step formats as
  // "STEP failed".
  if (!failure.detail.empty()) text += ": " + failure.detail;
  if (!failure.hint.empty()) text += ": " + failure.hint;
  return text;
}

std::string FormatErrorLine(const std::string& port, const Failure& failure) {
  std::string line = "error: ";
  // An empty port leaves only "error: " in front of the failure text.
  if (!port.empty()) line += port + ": ";
  return line + FormatFailure(failure);
}

Failure OpenFailure(const PortOpenFailure& reason, const std::string& path) {
  Failure failure = StatusFailure(kExitPortUnavailable, "opening the port", kPortOpenFailed);
  // The system's own text for the reason becomes the detail; the cases below may add a hint or
  // replace the detail.
  failure.detail = PortOpenErrorText(reason.kind);
  switch (reason.kind) {
    case PortOpenError::kNotFound:
      failure.hint = IsNetworkPortName(path)
                         ? "check the server's address and port and the device it serves"
                         : "'quorvctl ports' lists the serial ports of this machine";
      break;
    case PortOpenError::kPermissionDenied:
      failure.hint = GroupJoinHint(DeviceGroupName(path));
      break;
    case PortOpenError::kInUse:
      failure.hint = "close that program and try again";
      break;
    case PortOpenError::kNoHardware:
      // Without a path, the generic text from PortOpenErrorText stays.
      if (!path.empty()) failure.detail = "no serial hardware answers behind " + path;
      failure.hint = "'quorvctl ports' lists the ports whose hardware answers";
      break;
    case PortOpenError::kNotSerial:
    case PortOpenError::kConfigFailed:
    case PortOpenError::kNone:
    case PortOpenError::kOther:
      break;
  }
  // The system's detail always comes last, in parentheses, after any detail the switch replaced.
  if (!reason.detail.empty()) failure.detail += " (" + reason.detail + ")";
  return failure;
}

int ExitForOperation(StatusCode status) {
  return status == kImageBad ? kExitBadInput : kExitProbeOperation;
}

}  // namespace quorv::cli

// How a step tells its caller what it is doing while it runs: which phase
// began, how far it got, and how it ended. The steps themselves return their
// results; this is only for displays (the dialog's status line and boxes, the
// command line's bars and lines, a stop request's wait message).
#pragma once

#include <cstdint>
#include <string_view>

#include "link/status.h"

namespace quorv {

// In groups: the firmware run first, then the EPLD steps (IsFirmwareStep,
// IsEpldStep rely on this order).
enum class StepPhase {
  kFirmwareErase,    // the firmware sectors
  kFirmwareProgram,  // bytes of the image file programmed
  kFirmwareVerify,   // bytes of the image file read back and compared
  kIspEnter,         // the EPLD put into ISP mode
  kIspLeave,         // and back out of it
  kEpldType,         // the EPLD's device type read and checked
  kEpldErase,
  kEpldProgram,  // fuse rows programmed
  kEpldVerify,   // fuse rows read back and compared
  kMemoryDump,   // bytes read from the probe's memory
  kEpldRead,     // fuse rows read, changing nothing
};

// The steps between entering and leaving ISP mode.
inline bool IsEpldStep(StepPhase phase) {
  return phase >= StepPhase::kIspEnter && phase <= StepPhase::kEpldVerify;
}
// The steps of a firmware run, which ends before the marker on a stop request.
inline bool IsFirmwareStep(StepPhase phase) {
  return phase <= StepPhase::kFirmwareVerify;
}

class StepReport {
 public:
  virtual ~StepReport() = default;
  virtual void Begin(StepPhase phase) { (void)phase; }
  virtual void Progress(StepPhase phase, std::uint64_t done, std::uint64_t total) {
    (void)phase;
    (void)done;
    (void)total;
  }
  // kOk, or the failure's code and its text (empty when the code says it all).
  virtual void End(StepPhase phase, StatusCode status, std::string_view message) {
    (void)phase;
    (void)status;
    (void)message;
  }
};

// For callers that only want the result.
inline StepReport& NoStepReport() {
  static StepReport none;
  return none;
}

}  // namespace quorv

// Restore: putting back exactly what a backup holds, whatever the versions
// say. The files were read and found whole before this runs; the firmware
// area is erased, the backup's records programmed, the whole area read back
// and compared (every byte the backup leaves out must read erased), and only
// then the marker word written as the backup found it. The logic gets the
// backup's fuse rows and signature, is verified, and ISP mode is left.
#pragma once

#include <chrono>
#include <optional>

#include "actions/action_result.h"
#include "firmware/firmware_backup.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "logic/jedec_fields.h"

namespace quorv {

struct RestoreRequest {
  const FirmwareBackupImage* firmware = nullptr;  // none: the firmware stays as it is
  const LogicBackupImage* logic = nullptr;        // none: the logic stays as it is
};

// The part of the restore a failure belongs to.
enum class RestorePart { kNone, kFirmware, kLogic, kIdentify };

struct RestoreResult {
  ImageStatus firmware = ImageStatus::kSkipped;
  ImageStatus logic = ImageStatus::kSkipped;
  IdentityChange identity;
  std::optional<ActionFailure> failure;  // none: everything asked for was put back and read back
  RestorePart failedIn = RestorePart::kNone;
  std::optional<std::chrono::steady_clock::time_point> identifyStart;

  bool Passed() const { return !failure; }
};

// Phases: kFirmwareErase, kFirmwareProgram (progress in data bytes),
// kFirmwareVerify (progress in bytes of the whole area), then the EPLD's.
// A stop request is honoured before the first erase and before the logic,
// which then do not start (kStopped, the part as it was), and between the
// writes and reads of the firmware (kStopped, the marker not written).
// The final identify must report the firmware version the backup's version
// word carries (when the backup was marked) and the logic version its
// signature names (when it names one).
RestoreResult RestoreProbe(LoaderLink& link, StepReport& report, const ProbeIdentity& before,
                           const RestoreRequest& request);

}  // namespace quorv

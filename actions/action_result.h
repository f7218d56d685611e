// What a probe action hands back to the front ends: one typed failure, the
// probe's identity before and after, and what became of each image. The
// front ends only turn these into their own lines, boxes and records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "firmware/image_error.h"
#include "link/serial_device.h"
#include "link/status.h"
#include "loader/identity.h"

namespace quorv {

// What happened to one image in an action: never the plan alone.
enum class ImageStatus {
  kUpToDate,      // left as it was: the probe already has this version
  kProgrammed,    // programmed, not read back in full
  kVerified,      // programmed (or left) and read back in full
  kFailed,        // tried and failed, or found different from its image
  kNotAttempted,  // planned, but the action ended before it
  kSkipped,       // left out on request
};

// "up-to-date", "programmed", "verified", "failed", "not-attempted", "skipped".
std::string_view ImageStatusName(ImageStatus status);

// The steps whose failure the front ends answer with advice of their own.
enum class StepKind {
  kOther,
  kLeavingIspMode,  // the EPLD may still be in ISP mode, its logic not running
};

// Where and why an action ended without success.
struct ActionFailure {
  StatusCode status = kOk;
  std::string step;  // in words: "connecting", "verifying the firmware"
  StepKind kind = StepKind::kOther;
  std::optional<std::uint32_t> address;  // the flash address the failing command had
  std::optional<std::size_t> fuseRow;    // the fuse row being programmed or verified
  std::string detail;                    // in words; empty when the status says it all
  // Why the port could not be opened at all (kind kNone otherwise).
  PortOpenFailure openFailure;
  // The image file that was refused, before anything on the probe changed.
  std::optional<ImageError> image;
};

// A failed step with the command's address, when it had one, and a detail.
inline ActionFailure FailedStep(StatusCode status, std::string step,
                                std::optional<std::uint32_t> address = std::nullopt,
                                std::string detail = {}) {
  ActionFailure failure;
  failure.status = status;
  failure.step = std::move(step);
  failure.address = address;
  failure.detail = std::move(detail);
  return failure;
}

// Leaving ISP mode failed after the EPLD steps (`status` is how it failed).
inline ActionFailure IspLeaveFailed(StatusCode status, std::string detail) {
  ActionFailure failure = FailedStep(status, "leaving ISP mode", std::nullopt, std::move(detail));
  failure.kind = StepKind::kLeavingIspMode;
  return failure;
}

// The probe as identified before the action, and again after it when it was.
struct IdentityChange {
  std::optional<ProbeIdentity> before;
  std::optional<ProbeIdentity> after;
};

}  // namespace quorv

/*
 * Erases the EPLD chain and then every flash sector, and folds both outcomes and whether ISP mode
 * was left into one result with at most one failure. A stop reported by the EPLD steps ends the
 * erase before the flash. Otherwise the flash erase is called whatever the EPLD came to.
 */
#include "actions/probe_erase.h"

#include "firmware/flash_programming.h"
#include "logic/epld_steps.h"

namespace quorv {
namespace {

constexpr const char* kStillInIsp = "the EPLD was erased but may still be in ISP mode";

PartOutcome Outcome(StatusCode status) {
  return status == kOk ? PartOutcome::kErased : PartOutcome::kFailed;
}

// The one failure to report: a failed flash erase comes first, as it leaves
// the probe without firmware; the EPLD's part goes into its detail.
ActionFailure FailureOf(const EraseResult& result, const LogicResult& epld, StatusCode flash,
                        std::uint32_t failedSector) {
  // A flash erase that was stopped counts as a flash failure here too, and is reported ahead of
  // any EPLD trouble.
  if (result.flash == PartOutcome::kFailed || result.flash == PartOutcome::kNotAttempted) {
    ActionFailure failure = FailedStep(flash, "erasing the flash");
    // A stopped erase has no sector to name.
    if (flash != kStopped) failure.address = failedSector;
    if (result.epld == PartOutcome::kFailed) {
      failure.detail = "the EPLD erase failed too: " + epld.message;
    } else if (!result.ispLeft) {
      failure.detail = kStillInIsp;
    } else if (flash == kStopped) {
      failure.detail = "not started; the flash is as before, the EPLD was erased";
    }
    return failure;
  }
  if (result.epld == PartOutcome::kFailed) {
    return FailedStep(epld.status, "erasing the EPLD", std::nullopt, epld.message);
  }
  return IspLeaveFailed(epld.ispLeave,
                        std::string(kStillInIsp) + "; the flash sectors were erased");
}

}  // namespace

EraseResult EraseProbe(LoaderLink& link, StepReport& report,
                       const std::function<void()>& flashBegins) {
  EraseResult result;
  const LogicResult epld = EraseEpldChain(link, report);
  // The EPLD steps reported a stop, so neither part is touched and the flash erase is never
  // called.
  if (epld.status == kStopped) {
    result.failure = FailedStep(kStopped, "erasing the EPLD", std::nullopt,
                                "not started; the EPLD and the flash are as before");
    return result;
  }
  result.epld = Outcome(epld.status);
  result.ispLeft = epld.ispLeave == kOk;

  // A stop asked for during the EPLD steps leaves the flash as it was.
  if (!StopRequested(link) && flashBegins) flashBegins();
  std::uint32_t failedSector = 0;
  const StatusCode flash = EraseAllSectors(link, &failedSector);
  // A stopped flash erase counts as not attempted rather than failed.
  result.flash = flash == kStopped ? PartOutcome::kNotAttempted : Outcome(flash);
  // Example: EPLD erased and flash erased but ISP mode not left gives FailureOf's last case,
  // "leaving ISP mode" with the flash noted.
  if (result.flash != PartOutcome::kErased || result.epld != PartOutcome::kErased ||
      !result.ispLeft) {
    result.failure = FailureOf(result, epld, flash, failedSector);
  }
  return result;
}

}  // namespace quorv

/*
 * Turns probe-action results, a failed exit from ISP mode and a refused image into Failure
 * records. Each builder starts from StatusFailure with an exit status, a step and a code, then
 * adds address, detail or hint.
 */
#include "cli/action_failure.h"

namespace quorv::cli {

Failure ReportedFailure(const ActionFailure& failure) {
  Failure reported = StatusFailure(ExitForOperation(failure.status), failure.step, failure.status);
  reported.address = failure.address;
  reported.detail = failure.detail;
  return reported;
}

Failure IspLeaveFailure(StatusCode status) {
  Failure failure = StatusFailure(kExitProbeOperation, "leaving ISP mode", status);
  failure.detail = "the EPLD may still be in ISP mode, its logic not running";
  failure.hint = "power the probe off and on";
  return failure;
}

Failure ImageFailure(std::string_view what, const ImageError& error) {
  // The code is always kImageBad; the ImageError supplies the address and the text.
  Failure failure =
      StatusFailure(kExitBadInput, "checking the " + std::string(what) + " image", kImageBad);
  failure.address = error.address;
  failure.detail = error.Describe();
  return failure;
}

}  // namespace quorv::cli

#include "cli/action_failure.h"

namespace quorv::cli {

Failure ReportedFailure(const ActionFailure& failure) {
  Failure reported = StatusFailure(ExitForOperation(failure.status), failure.step, failure.status);
  reported.address = failure.address;
  reported.detail = failure.detail;
  return reported;
}

}  // namespace quorv::cli

// A probe action's failure as quorvctl reports it.
#pragma once

#include "actions/action_result.h"
#include "cli/exit_status.h"

namespace quorv::cli {

// The exit status follows the code: a bad image is the file's fault,
// anything else the probe's.
Failure ReportedFailure(const ActionFailure& failure);

}  // namespace quorv::cli

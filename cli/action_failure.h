// A probe action's failure as quorvctl reports it.
#pragma once

#include <string_view>

#include "actions/action_result.h"
#include "cli/exit_status.h"

namespace quorv::cli {

// The exit status follows the code: a bad image is the file's fault,
// anything else the probe's.
Failure ReportedFailure(const ActionFailure& failure);

// Leaving ISP mode failed after the EPLD was only read (`status` is how):
// nothing was lost, but the logic may not run until the probe restarts.
Failure IspLeaveFailure(StatusCode status);

// A file that is not an image of `what` ("firmware", "logic"), refused before
// any port is opened.
Failure ImageFailure(std::string_view what, const ImageError& error);

}  // namespace quorv::cli

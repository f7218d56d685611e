// Reading the EPLD's fuse rows and signature back, for comparing them with a
// fuse map or saving them as one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"

namespace quorv {

struct EpldContents {
  // kOk, or the first failure: a loader command (with its text and row), an
  // unknown device type, or a row that reads differently in its programmed
  // and erased states (kProgramFailed, `result.row`).
  LogicResult result;
  FuseMap rows;     // FUSE_ROW_COUNT rows of FUSE_ROW_LENGTH '0'/'1' when result is kOk
  std::string ues;  // the signature as 120 '0'/'1' characters
};

// Enters ISP mode, checks the device type, reads every fuse row in both
// states and the signature, and leaves ISP mode always (its outcome in
// `result.ispLeave`), as the verify step of an update does; nothing is
// programmed or erased. Progress: (`phase`, row + 1, FUSE_ROW_COUNT).
EpldContents ReadEpld(LoaderLink& link, StepReport& report, StepPhase phase);

}  // namespace quorv

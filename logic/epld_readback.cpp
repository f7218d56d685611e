#include "logic/epld_readback.h"

#include "loader/commands.h"

namespace quorv {
namespace {

LogicResult RowFailure(StatusCode status, std::string message, std::size_t row) {
  LogicResult result;
  result.status = status;
  result.message = std::move(message);
  result.row = row;
  return result;
}

LogicResult ReadRows(LoaderLink& link, StepReport& report, StepPhase phase, EpldContents& out) {
  report.Begin(phase);
  std::string programmed;
  std::string erased;
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    const StatusCode code =
        LoaderReadFuseRow(link, static_cast<std::uint8_t>(r), programmed, erased);
    report.Progress(phase, r + 1, FUSE_ROW_COUNT);
    LogicResult failed;
    if (code != kOk) {
      failed = RowFailure(code, kEpldCommunicationFailed, r);
    } else if (programmed.size() != FUSE_ROW_LENGTH || programmed != erased) {
      // A row that reads two ways holds no fuse map that could be written back.
      failed =
          RowFailure(kProgramFailed, "Logic: Fuse row reads differently in its two states!", r);
    }
    if (failed.status != kOk) {
      report.End(phase, failed.status, failed.message);
      return failed;
    }
    out.rows.push_back(programmed);
  }
  const StatusCode code = LoaderReadUes(link, out.ues);
  if (code != kOk) {
    LogicResult failed = RowFailure(code, kEpldCommunicationFailed, FUSE_ROW_COUNT - 1);
    report.End(phase, failed.status, failed.message);
    return failed;
  }
  report.End(phase, kOk, {});
  return {};
}

}  // namespace

EpldContents ReadEpld(LoaderLink& link, StepReport& report, StepPhase phase) {
  EpldContents contents;
  if (StopRequested(link)) {
    contents.result.status = kStopped;
    return contents;
  }
  LogicResult result = EnterIspMode(link, report);
  if (result) result = CheckEpldType(link, report);
  if (result) result = ReadRows(link, report, phase, contents);
  const LogicResult left = LeaveIspMode(link, report);  // always: the logic runs only outside it
  if (result.message.empty()) result.message = left.message;
  result.ispLeave = left.status;
  if (!result) contents.rows.clear();
  contents.result = result;
  return contents;
}

}  // namespace quorv

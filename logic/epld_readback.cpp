#include "logic/epld_readback.h"

namespace quorv {
namespace {

LogicResult ReadRows(LoaderLink& link, StepReport& report, StepPhase phase, EpldContents& out) {
  return ReadBackFuseRows(
      link, report, phase,
      [&out](std::size_t, const std::string& programmed, const std::string& erased) {
        // A row that reads two ways holds no fuse map that could be written back.
        if (programmed.size() != FUSE_ROW_LENGTH || programmed != erased) {
          return std::string("Logic: Fuse row reads differently in its two states!");
        }
        out.rows.push_back(programmed);
        return std::string();
      },
      [&out](const std::string& ues) {
        out.ues = ues;
        return std::string();
      });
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

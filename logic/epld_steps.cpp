/*
 * Runs the EPLD's in-system-programming steps over the loader link, each one opened and closed on
 * a StepReport and turned into a LogicResult. Single-command steps go through RunCommand, while
 * the fuse steps loop over all 134 rows, reporting progress after each, and then handle the
 * 120-bit signature. ProgramLogicWithSignature and EraseEpldChain run their steps in order, each
 * only while the one before succeeded. Both then leave ISP mode whatever happened, and keep that
 * outcome in ispLeave apart from the chain's status.
 */
#include "logic/epld_steps.h"

#include <stdexcept>

#include "loader/commands.h"
#include "logic/update_rules.h"

namespace quorv {
namespace {

// A failed result with no row; only RowFailure sets one.
LogicResult Failure(StatusCode status, std::string message) {
  LogicResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// Ends the phase with the result's code and text and passes the result on unchanged, so a step can
// end its phase and return in one statement.
LogicResult Finish(StepReport& report, StepPhase phase, LogicResult result) {
  report.End(phase, result.status, result.message);
  return result;
}

// One loader command as a whole step.
template <typename Command>
LogicResult RunCommand(StepReport& report, StepPhase phase, Command command) {
  // A default LogicResult is kOk with empty text and no row, so a successful command ends its
  // phase with nothing to tell.
  report.Begin(phase);
  const StatusCode code = command();
  return Finish(report, phase,
                code == kOk ? LogicResult{} : Failure(code, kEpldCommunicationFailed));
}

// Called before report.Begin, so a malformed map throws without opening a phase or sending a
// command.
void RequireFullMap(const FuseMap& map) {
  bool full = map.size() == FUSE_ROW_COUNT;
  for (std::size_t r = 0; full && r < map.size(); ++r) full = map[r].size() == FUSE_ROW_LENGTH;
  if (!full) throw std::invalid_argument("fuse map must hold 134 rows of 240 fuses");
}

// A chain's failure: a loader command that failed keeps its own code, so that
// a line that went silent is not told as the device refusing; what the steps
// judged themselves (another device type, a read-back that differs) becomes
// the chain's own code.
StatusCode ChainFailure(StatusCode step, StatusCode judged) {
  // Example: CheckEpldType gives kProgramFailed for a device type other than 19, which
  // EraseEpldChain turns into kEraseFailed, while a link code from that same step passes through
  // as it is.
  return step == kProgramFailed ? judged : step;
}

LogicResult RowFailure(StatusCode status, std::string message, std::size_t row) {
  LogicResult result = Failure(status, std::move(message));
  result.row = row;
  return result;
}

}  // namespace

// Always 15 bytes: "A" (code 65) gives 01000001 followed by 112 zeros, and characters past the
// fifteenth are ignored.
std::string BytesToBitText(std::string_view text) {
  std::string bits;
  bits.reserve(120);
  for (std::size_t i = 0; i < 15; ++i) {
    auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    for (int bit = 7; bit >= 0; --bit) bits += ((byte >> bit) & 1u) ? '1' : '0';
  }
  return bits;
}

LogicResult EnterIspMode(LoaderLink& link, StepReport& report) {
  return RunCommand(report, StepPhase::kIspEnter, [&] { return LoaderSetIsp(link, true); });
}

LogicResult LeaveIspMode(LoaderLink& link, StepReport& report) {
  return RunCommand(report, StepPhase::kIspLeave, [&] { return LoaderSetIsp(link, false); });
}

LogicResult EraseEpld(LoaderLink& link, StepReport& report) {
  return RunCommand(report, StepPhase::kEpldErase, [&] { return LoaderEraseEpld(link); });
}

LogicResult CheckEpldType(LoaderLink& link, StepReport& report) {
  report.Begin(StepPhase::kEpldType);
  std::uint8_t type = 0;
  const StatusCode code = LoaderReadEpldType(link, type);
  if (code != kOk) {
    return Finish(report, StepPhase::kEpldType, Failure(code, kEpldCommunicationFailed));
  }
  if (type != EPLD_TYPE_ISPLSI) {
    return Finish(report, StepPhase::kEpldType,
                  Failure(kProgramFailed, "Logic: Unknown ispLSI device type!"));
  }
  return Finish(report, StepPhase::kEpldType, {});
}

LogicResult ProgramFuseMap(LoaderLink& link, StepReport& report, const FuseMap& map,
                           std::string_view uesText) {
  RequireFullMap(map);
  constexpr StepPhase phase = StepPhase::kEpldProgram;
  report.Begin(phase);
  // Progress is told before the code is checked, so a failure at row 9 still reports 10 of 134.
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    const StatusCode code = LoaderProgramFuseRow(link, static_cast<std::uint8_t>(r), map[r]);
    report.Progress(phase, r + 1, FUSE_ROW_COUNT);
    if (code != kOk) return Finish(report, phase, RowFailure(code, kEpldCommunicationFailed, r));
  }
  // The signature is sent after every row, so its failure is tied to the last row, 133.
  const StatusCode code = LoaderProgramUes(link, BytesToBitText(uesText));
  if (code != kOk) {
    return Finish(report, phase, RowFailure(code, kEpldCommunicationFailed, FUSE_ROW_COUNT - 1));
  }
  return Finish(report, phase, {});
}

LogicResult ReadBackFuseRows(LoaderLink& link, StepReport& report, StepPhase phase,
                             const FuseRowCheck& checkRow, const UesCheck& checkUes) {
  report.Begin(phase);
  std::string programmed;
  std::string erased;
  for (std::size_t r = 0; r < FUSE_ROW_COUNT; ++r) {
    const StatusCode code =
        LoaderReadFuseRow(link, static_cast<std::uint8_t>(r), programmed, erased);
    report.Progress(phase, r + 1, FUSE_ROW_COUNT);
    if (code != kOk) return Finish(report, phase, RowFailure(code, kEpldCommunicationFailed, r));
    // A check's text turns a read that succeeded into kProgramFailed at this row; the loader's own
    // code is used only when the read itself failed.
    std::string failed = checkRow(r, programmed, erased);
    if (!failed.empty()) {
      return Finish(report, phase, RowFailure(kProgramFailed, std::move(failed), r));
    }
  }
  const std::size_t last = FUSE_ROW_COUNT - 1;
  std::string ues;
  const StatusCode code = LoaderReadUes(link, ues);
  if (code != kOk) return Finish(report, phase, RowFailure(code, kEpldCommunicationFailed, last));
  std::string failed = checkUes(ues);
  if (!failed.empty()) {
    return Finish(report, phase, RowFailure(kProgramFailed, std::move(failed), last));
  }
  return Finish(report, phase, {});
}

LogicResult VerifyFuseMap(LoaderLink& link, StepReport& report, const FuseMap& map,
                          std::string_view uesText) {
  RequireFullMap(map);
  // Built once, so the read-back signature is compared with the same 120 characters the program
  // step sent.
  const std::string expectedUes = BytesToBitText(uesText);
  return ReadBackFuseRows(
      link, report, StepPhase::kEpldVerify,
      [&map](std::size_t r, const std::string& programmed, const std::string& erased) {
        if (programmed != map[r])
          return std::string("Logic: Fuse map programmed verification failed!");
        if (erased != map[r]) return std::string("Logic: Fuse map erased verification failed!");
        return std::string();
      },
      [&expectedUes](const std::string& ues) {
        return ues == expectedUes ? std::string() : std::string("Logic: UES verify failed!");
      });
}

LogicResult ProgramLogic(LoaderLink& link, StepReport& report, const FuseMap& map,
                         std::uint16_t logicVersion) {
  return ProgramLogicWithSignature(link, report, map, MakeUesText(logicVersion));
}

LogicResult ProgramLogicWithSignature(LoaderLink& link, StepReport& report, const FuseMap& map,
                                      std::string_view uesText) {
  // Returns before any phase begins or any command is sent.
  if (StopRequested(link)) return Failure(kStopped, {});
  LogicResult result = EnterIspMode(link, report);
  if (result) result = CheckEpldType(link, report);
  if (result) result = EraseEpld(link, report);
  if (result) result = ProgramFuseMap(link, report, map, uesText);
  if (result) result = VerifyFuseMap(link, report, map, uesText);
  // Taken before leaving ISP mode, so the leave step cannot change whether the chain passed.
  const bool passed = static_cast<bool>(result);
  const LogicResult left = LeaveIspMode(link, report);
  // A chain that passed has empty text, so a failed leave still gets its text shown.
  if (result.message.empty()) result.message = left.message;
  result.status = passed ? kOk : ChainFailure(result.status, kProgramFailed);
  result.ispLeave = left.status;
  return result;
}

LogicResult EraseEpldChain(LoaderLink& link, StepReport& report) {
  if (StopRequested(link)) return Failure(kStopped, {});
  LogicResult result = EnterIspMode(link, report);
  if (result) result = CheckEpldType(link, report);
  if (result) result = EraseEpld(link, report);
  const bool erased = static_cast<bool>(result);
  const LogicResult left = LeaveIspMode(link, report);  // always
  if (result.message.empty()) result.message = left.message;
  // An erase-step failure keeps the code LoaderEraseEpld gave; only kProgramFailed becomes
  // kEraseFailed.
  result.status = erased ? kOk : ChainFailure(result.status, kEraseFailed);
  result.ispLeave = left.status;
  return result;
}

}  // namespace quorv

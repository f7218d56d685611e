// The EPLD steps of the update and erase actions. Each returns what it came
// to (the failure's code and text, the fuse row it stopped at) and tells its
// phase to a StepReport while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "logic/jedec.h"

namespace quorv {

inline constexpr std::uint8_t EPLD_TYPE_ISPLSI = 19;  // the only device type accepted

inline constexpr const char* kEpldCommunicationFailed = "Communication with Quorv failed!";

// What an EPLD step, or a chain of them, came to.
struct LogicResult {
  StatusCode status = kOk;
  std::string message;             // the failing step's text; empty on success
  std::optional<std::size_t> row;  // the fuse row being programmed or verified then
  // How leaving ISP mode went, for the chains that always leave it. A failure
  // there does not change `status` (the window tells it on its own), but the
  // EPLD may still be in ISP mode with its logic not running.
  StatusCode ispLeave = kOk;

  explicit operator bool() const { return status == kOk; }
};

// Each step begins and ends its phase on `report` (kIspEnter, kIspLeave,
// kEpldType, kEpldErase, kEpldProgram, kEpldVerify). A failed loader command
// ends with its code and "Communication with Quorv failed!"; another device
// type, or a read-back that differs, with kProgramFailed and the text that
// says which.
LogicResult EnterIspMode(LoaderLink& link, StepReport& report);
LogicResult LeaveIspMode(LoaderLink& link, StepReport& report);
LogicResult CheckEpldType(LoaderLink& link, StepReport& report);
LogicResult EraseEpld(LoaderLink& link, StepReport& report);

// Program the 134 rows, then the signature (BytesToBitText of `uesText`).
// Progress: (kEpldProgram, row + 1, 134) after each row, also the one that
// failed. `map` must hold 134 rows of 240 characters (as LoadFuseMap gives
// it); anything else throws std::invalid_argument before the first command.
LogicResult ProgramFuseMap(LoaderLink& link, StepReport& report, const FuseMap& map,
                           std::string_view uesText);
// Read back each fuse row in both states, then the signature (120 '0'/'1'),
// under `phase`: progress (phase, row + 1, 134) after each row. Each read is
// handed to its check, which returns the text of the failure it finds (ended
// with kProgramFailed and the row) or an empty string. Stops at the first
// failed read or check.
using FuseRowCheck = std::function<std::string(std::size_t row, const std::string& programmed,
                                               const std::string& erased)>;
using UesCheck = std::function<std::string(const std::string& ues)>;
LogicResult ReadBackFuseRows(LoaderLink& link, StepReport& report, StepPhase phase,
                             const FuseRowCheck& checkRow, const UesCheck& checkUes);
// Read back each row in both states and the signature, and compare.
// Progress: (kEpldVerify, row + 1, 134). Same precondition.
LogicResult VerifyFuseMap(LoaderLink& link, StepReport& report, const FuseMap& map,
                          std::string_view uesText);

// From a fuse map already read: enter ISP mode, check the type, erase,
// program, verify with the signature of `logicVersion` (MakeUesText), and
// leave ISP mode always. kOk, or the failed command's own code (a link or
// loader code), or kProgramFailed for another device type or a read-back that
// differs, with the first failure's text and row; a failure to leave ISP mode is told and kept in
// `ispLeave`, but does not change the status. A stop asked for before it starts gives kStopped with
// nothing sent: the EPLD keeps its logic.
LogicResult ProgramLogic(LoaderLink& link, StepReport& report, const FuseMap& map,
                         std::uint16_t logicVersion);
// The same with the signature given as its characters (BytesToBitText of
// `uesText`), as a restore puts back the one a backup holds.
LogicResult ProgramLogicWithSignature(LoaderLink& link, StepReport& report, const FuseMap& map,
                                      std::string_view uesText);

// The EPLD part of Erase: enter ISP mode, check the device type, erase, and
// leave ISP mode always. kOk, or the failed command's own code, or
// kEraseFailed for another device type, with the failing step's text;
// `ispLeave` and a stop before it starts as for ProgramLogic.
LogicResult EraseEpldChain(LoaderLink& link, StepReport& report);

// The first 15 character codes of `text` (0 for missing ones) as 120
// characters '0'/'1', most significant bit first.
std::string BytesToBitText(std::string_view text);

}  // namespace quorv

// The EPLD steps of the update and erase actions. Each returns 1 to carry on
// or 0 after telling the user why in a message box; the wait cursor is off
// again before any box appears.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "link/loader_link.h"
#include "logic/jedec.h"
#include "ui/ui_services.h"

namespace quorv {

inline constexpr std::uint8_t EPLD_TYPE_ISPLSI = 19;  // the only device type accepted

int EnterIspMode(LoaderLink& link, UiServices& ui);
int LeaveIspMode(LoaderLink& link, UiServices& ui);
int CheckEpldType(LoaderLink& link, UiServices& ui);
int EraseEpld(LoaderLink& link, UiServices& ui);

// Program the 134 rows, then the signature (BytesToBitText of `uesText`).
// Raw progress: ui.OnProgress(kEpldProgram, row + 1, 134). `map` must hold
// 134 rows of 240 characters (as ReadJedecFile leaves it); anything else
// throws std::invalid_argument before the first command.
int ProgramFuseMap(LoaderLink& link, UiServices& ui, const FuseMap& map, std::string_view uesText);
// Read back each row in both states and the signature, and compare.
// Raw progress: ui.OnProgress(kEpldVerify, row + 1, 134). Same precondition.
int VerifyFuseMap(LoaderLink& link, UiServices& ui, const FuseMap& map, std::string_view uesText);

// The logic step of Update: read the fuse map of `jedecPath`, enter ISP mode,
// check the device type, erase, program and verify with the signature of
// `logicVersion` (MakeUesText), and leave ISP mode always, also when the file
// could not be read or a step before failed. Each failure has had its message
// box; a failure to leave ISP mode is told but does not change the result.
// Returns kOk, kImageBad when the file could not be read (nothing was sent to
// the probe), or kProgramFailed when a step on the probe failed.
StatusCode UpdateLogic(LoaderLink& link, UiServices& ui, const std::filesystem::path& jedecPath,
                       std::uint16_t logicVersion);

// What a chain of EPLD steps came to.
struct LogicResult {
  StatusCode status = kOk;
  std::string message;              // the failing step's box text; empty on success
  std::optional<std::size_t> row;   // the fuse row being programmed or verified then
};

// The same from a fuse map already read: enter ISP mode, check the type,
// erase, program, verify, and leave ISP mode always. kOk or kProgramFailed.
LogicResult ProgramLogic(LoaderLink& link, UiServices& ui, const FuseMap& map,
                         std::uint16_t logicVersion);

// The EPLD part of Erase: enter ISP mode, check the device type, erase, and
// leave ISP mode always. kOk, or kEraseFailed after the failing step's box.
LogicResult EraseEpldChain(LoaderLink& link, UiServices& ui);

// The first 15 character codes of `text` (0 for missing ones) as 120
// characters '0'/'1', most significant bit first.
std::string BytesToBitText(std::string_view text);

}  // namespace quorv

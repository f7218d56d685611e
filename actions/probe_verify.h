// Verify: comparing a connected probe's firmware and logic with images,
// changing nothing on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "actions/action_result.h"
#include "firmware/firmware_backup.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_map.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "loader/identity.h"
#include "logic/epld_steps.h"
#include "logic/jedec.h"

namespace quorv {

enum class VerifyVerdict {
  kMatches,
  kDiffers,
  kFailed,  // the probe could not be read: nothing is known
};

struct FirmwareVerifyResult {
  VerifyVerdict verdict = VerifyVerdict::kMatches;
  StatusCode status = kOk;                   // the failed read (kFailed)
  std::optional<std::uint32_t> failedAt;     // where the failed read began, when one was sent
  std::optional<ReadBackMismatch> mismatch;  // the first difference (kDiffers)
  std::uint64_t bytesCompared = 0;
};

// Where the EPLD first differs from the fuse map: a fuse row, or the signature.
struct EpldDifference {
  std::optional<std::size_t> row;  // none: the signature differs
  std::size_t fuse = 0;            // the first differing fuse (or signature bit) in it
  std::string expected;            // the row as 240 fuses, or the signature's characters
  std::string found;
};

struct LogicVerifyResult {
  VerifyVerdict verdict = VerifyVerdict::kMatches;
  LogicResult read;  // how reading went (kFailed: why; ISP mode's leaving in any case)
  std::optional<EpldDifference> difference;
};

struct VerifyImages {
  const FirmwareImage* firmware = nullptr;  // null: the firmware is not compared
  // What the marker word must hold: the marker for a release image, the word
  // a backup found (erased, when the backup's area was not marked).
  MarkerWord marker = FIRMWARE_MARKER;
  const FuseMap* logic = nullptr;  // null: the logic is not compared
  std::uint16_t logicVersion = 0;  // whose signature the EPLD must carry...
  // ...unless the file gives the signature itself (its U field), as 120 bits.
  std::optional<std::string> logicSignatureBits;
};

struct ProbeVerifyResult {
  std::optional<FirmwareVerifyResult> firmware;
  std::optional<LogicVerifyResult> logic;

  // Everything compared matched.
  bool Matches() const;
};

// What a verify compares with: the images an update would choose for the
// probe (the newest, or the files named), or images read already.
struct VerifyImageRequest {
  std::filesystem::path imageDirectory;
  std::filesystem::path firmwareFile;  // instead of the newest firmware image
  std::filesystem::path logicFile;     // instead of the newest logic image
  bool firmware = true;                // false: the firmware is not compared
  bool logic = true;                   // false: the logic is not compared
  // Files read already (named on the command line, read once for all
  // probes): used instead of reading `firmwareFile` / `logicFile` again.
  const FirmwareBackupImage* firmwareImage = nullptr;
  const FuseMap* logicImage = nullptr;
  std::optional<std::string> logicSignatureBits;  // the given logic file's own signature
};

// The images chosen for one probe and read, the files they came from, or
// why none could be: "finding the firmware image" (none there) or "checking
// the logic image" (refused), with kImageBad, before the probe is read.
struct VerifyImageChoice {
  VerifyImages images;  // points into what the request gave or into the loads below
  std::filesystem::path firmwarePath;
  std::filesystem::path logicPath;
  std::optional<ActionFailure> failure;
  // The images read here, kept where the pointers above stay valid.
  std::shared_ptr<const ImageLoad<FirmwareImage>> firmwareLoad;
  std::shared_ptr<const ImageLoad<FuseMap>> logicLoad;
};

VerifyImageChoice ChooseVerifyImages(const ProbeIdentity& probe, const VerifyImageRequest& request);

// The signature a fuse-map file gives in its U field, as 120 bits; nothing
// when it gives none (the signature of the version in its name is expected).
std::optional<std::string> SignatureOfLogicFile(const std::filesystem::path& path);

// Firmware: the whole firmware area read back and compared with what the
// image leaves there after an update (which erases the area first): its
// bytes where it has records, erased everywhere else, and the marker word
// (phase kFirmwareVerify, progress in bytes of the area).
// Logic: ISP mode entered, the device type checked, every fuse row read in
// both states and the signature read, ISP mode left always (phases as the
// EPLD steps, rows as kEpldVerify). Sends no command that changes the probe.
ProbeVerifyResult VerifyProbe(LoaderLink& link, StepReport& report, const VerifyImages& images);

// The signature's bit text ('0'/'1', eight a character) as its characters;
// characters outside printable ASCII as '?'.
std::string UesCharacters(const std::string& bits);

}  // namespace quorv

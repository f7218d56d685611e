// Erasing the probe's flash and updating its firmware from an S-record image.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/flash_map.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"

namespace quorv {

// Erases every sector of FLASH_SECTORS in order; stops at the first failure
// and returns its code, with that sector in `failedSector` when given. A stop
// asked for before it starts gives -4009 with nothing erased. Writes no text.
StatusCode EraseAllSectors(LoaderLink& link, std::uint32_t* failedSector = nullptr);

// Why a run with packed writes went on one record per command.
struct PackedFallback {
  enum class Reason {
    kRefused,          // the loader answered the packed command with a non-zero status
    kReadBackDiffers,  // it reported success, but the flash does not hold the data
  };
  Reason reason = Reason::kRefused;
  std::uint32_t address = 0;  // of the packed command
  std::uint32_t length = 0;
  StatusCode status = kOk;                   // the loader's answer (kRefused)
  std::optional<ReadBackMismatch> mismatch;  // where it differs (kReadBackDiffers)
  // The sector erased again, as the command had written something there.
  std::optional<std::uint32_t> erasedSector;
};

struct FirmwareRunOptions {
  // Read every record back and compare before the marker is written, then
  // read the marker back too.
  bool verify = false;
  // 0: one program command per record. Otherwise records that follow each
  // other go out together in commands of up to this many bytes (see
  // PackRecords; at most kMaxPackedBytes). The loader's own limit is not
  // known: each packed command longer than any taken before is read back,
  // and when the loader refuses one or the read-back differs, the run goes
  // on one command per record (re-erasing the sector when the command wrote
  // anything, and reading those bytes back as erased) and tells onFallback.
  // When the loader had reported success for the command, or the sector was
  // erased again, every record of that sector is read back before the
  // marker, also without `verify`: a failure there ends the run unmarked.
  std::size_t packedBytes = 0;
  std::function<void(const PackedFallback&)> onFallback;
  // Written last, once everything before it is in place; none: the run ends
  // after the records and the caller writes the marker word (a restore puts
  // back the one its backup holds, after reading the whole area back).
  std::optional<std::array<std::uint8_t, 4>> marker = FIRMWARE_MARKER;
};

struct FirmwareRunResult {
  StatusCode status = kOk;
  std::optional<std::uint32_t> address;      // the sector, record or marker that failed
  std::optional<ReadBackMismatch> mismatch;  // the flash differs from the image
  bool verified = false;                     // compared in full, marker included
  bool erased = false;                     // an erase was sent: the firmware that was there is gone
  std::uint32_t programCommands = 0;       // sent for the image's data, marker not counted
  std::optional<PackedFallback> fallback;  // packed writes given up
};

// Updates the firmware from an image already read and checked. A stop asked
// for before the first erase ends it at once with -4009 and no phase, the
// flash untouched. Otherwise it erases the firmware sectors, programs every
// data record in file order (padded with FF to a multiple of 4 bytes), and
// writes the marker last. The marker is not written when a record failed,
// when a stop was requested, or when the read-back (asked for, or needed
// because replies went missing) differs.
// Phases told to `report`: kFirmwareErase, then kFirmwareProgram (progress in
// data bytes of the image; a failed command is told once before its progress
// and once after it), and with options.verify kFirmwareVerify after it, from
// the records' read-back to the marker's.
FirmwareRunResult ProgramFirmwareImage(LoaderLink& link, StepReport& report,
                                       const FirmwareImage& image,
                                       const FirmwareRunOptions& options = {});

// Reads the image at `imagePath` and programs it. A file that cannot be
// opened gives -4003 and no phase; a file that is no valid image gives -4003
// and ends kFirmwareProgram with the reason. In both cases nothing is sent to
// the probe.
StatusCode ProgramFirmwareFile(LoaderLink& link, StepReport& report,
                               const std::filesystem::path& imagePath);

// kOk when LoadFirmwareImage accepts the file, -4003 otherwise.
StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath);

}  // namespace quorv

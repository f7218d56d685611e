// Erasing the probe's flash and updating its firmware from an S-record image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/step_report.h"
#include "link/loader_link.h"

namespace quorv {

// Erases every sector of FLASH_SECTORS in order; stops at the first failure
// and returns its code. Writes no text.
StatusCode EraseAllSectors(LoaderLink& link);

struct FirmwareRunOptions {
  // Read every record back and compare before the marker is written, then
  // read the marker back too.
  bool verify = false;
};

struct FirmwareRunResult {
  StatusCode status = kOk;
  std::optional<std::uint32_t> address;      // the sector, record or marker that failed
  std::optional<ReadBackMismatch> mismatch;  // the flash differs from the image
  bool verified = false;                     // compared in full, marker included
};

// Updates the firmware from an image already read and checked: erases the
// firmware sectors, programs every data record in file order (padded with FF
// to a multiple of 4 bytes), and writes the marker last. The marker is not
// written when a record failed, when a stop was requested, or when the
// read-back (asked for, or needed because replies went missing) differs.
// Phases told to `report`: kFirmwareErase, then kFirmwareProgram (progress in
// bytes of the file; a failed record is told once before its progress and
// once after it), and with options.verify kFirmwareVerify inside it, ended
// after the marker's read-back.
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

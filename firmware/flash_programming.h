// Erasing the probe's flash and updating its firmware from an S-record image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "firmware/firmware_image.h"
#include "firmware/firmware_verify.h"
#include "firmware/progress.h"
#include "link/loader_link.h"
#include "ui/ui_services.h"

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
// Status texts as the dialog shows them; raw progress goes to
// ui.OnProgress(kFirmwareProgram, bytes of the file, file length).
FirmwareRunResult ProgramFirmwareImage(LoaderLink& link, UiServices& ui, const FirmwareImage& image,
                                       ProgressMemory& progress,
                                       const FirmwareRunOptions& options = {});

// Reads the image at `imagePath` and programs it. A file that cannot be
// opened gives -4003 and leaves the status line alone; a file that is no
// valid image gives -4003 with "Firmware: Programming Flash ... failed!". In
// both cases nothing is sent to the probe.
StatusCode ProgramFirmwareFile(LoaderLink& link, UiServices& ui,
                               const std::filesystem::path& imagePath, ProgressMemory& progress);

// Programs the image of `version` (base name QVXPQ3FW) from `imageDirectory`,
// or from the program's directory. See ProgramFirmwareFile.
StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress, const std::filesystem::path& imageDirectory);
StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress);

// kOk when LoadFirmwareImage accepts the file, -4003 otherwise.
StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath);

}  // namespace quorv

// Erasing the probe's flash and updating its firmware from an S-record image.
#pragma once

#include <cstdint>
#include <filesystem>

#include "firmware/progress.h"
#include "link/loader_link.h"
#include "ui/ui_services.h"

namespace quorv {

// Erases every sector of FLASH_SECTORS in order; stops at the first failure
// and returns its code. Writes no text.
StatusCode EraseAllSectors(LoaderLink& link);

// Programs the image of `version` (base name QVXPQ3FW) from `imageDirectory`,
// or from the program's directory. See ProgramFirmwareFile.
StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress, const std::filesystem::path& imageDirectory);
StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress);

// Reads the whole S-record file without touching the probe: 0 when it opens,
// every line is a valid record and at least one of them carries data;
// -4003 otherwise. Raw progress: ui->OnProgress("firmware-check", bytes read,
// file length) when `ui` is given.
StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath, UiServices* ui = nullptr);

// Updates the firmware from the S-record file at `imagePath`:
//  - the whole file is checked first; a file that cannot be opened gives
//    -4003 and leaves the status line alone, a bad record or a file without
//    any data record gives -4003 with "Firmware: Programming Flash ... failed!";
//    in both cases nothing is erased;
//  - then the firmware sectors are erased, every data record is programmed in
//    file order (padded with FF to a multiple of 4 bytes), and the marker is
//    written last.
// Status texts as the dialog shows them; raw progress goes to
// ui.OnProgress("firmware", bytes read, file length).
StatusCode ProgramFirmwareFile(LoaderLink& link, UiServices& ui,
                               const std::filesystem::path& imagePath, ProgressMemory& progress);

}  // namespace quorv

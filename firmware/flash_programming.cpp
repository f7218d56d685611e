#include "firmware/flash_programming.h"

#include <string>

#include "firmware/firmware_verify.h"
#include "firmware/flash_map.h"
#include "firmware/image_catalogue.h"
#include "firmware/srecord.h"
#include "firmware/text_reader.h"
#include "loader/commands.h"

namespace quorv {
namespace {

constexpr const char* kErasing = "Firmware: Erasing Flash ...";
constexpr const char* kErasingFailed = "Firmware: Erasing Flash ... failed!";
constexpr const char* kProgramming = "Firmware: Programming Flash ...";
constexpr const char* kProgrammingProgress = "Firmware: Programming Flash ... ( %u%% )";
constexpr const char* kProgrammingFailed = "Firmware: Programming Flash ... failed!";
constexpr const char* kProgrammingPassed = "Firmware: Programming Flash ... passed!";

// Reads an opened image to its end: true when every piece is a valid record
// and at least one carries data.
bool AllRecordsValid(TextPieceReader& reader, UiServices* ui) {
  std::string piece;
  std::uint32_t address = 0;
  RecordBuffer data;
  bool anyData = false;
  while (reader.Next(piece)) {
    int r = ParseSRecord(piece, address, data);
    if (r < 0) return false;
    if (r > 0) anyData = true;
    if (ui != nullptr) ui->OnProgress("firmware-check", reader.Position(), reader.Length());
  }
  return anyData && !reader.Failed();
}

// Programs the records of an opened image after the firmware sectors were
// erased, then the marker.
StatusCode ProgramRecords(LoaderLink& link, UiServices& ui, TextPieceReader& reader,
                          const std::filesystem::path& imagePath, ProgressMemory& progress) {
  const std::uint32_t failedBefore = link.failedAttempts;
  ui.SetStatusText(kProgramming);
  std::string piece;
  std::uint32_t address = 0;
  RecordBuffer data;
  bool anyData = false;
  while (reader.Next(piece)) {
    // Stopping between records leaves the marker absent: the loader waits for a new image.
    if (StopRequested(link)) return kStopped;
    StatusCode code = kOk;
    int r = ParseSRecord(piece, address, data);
    if (r > 0) {
      // The loader programs whole 32-bit words: pad with erased-flash bytes.
      std::size_t length = static_cast<std::size_t>(r);
      while (length % 4 != 0) data[length++] = 0xFF;
      code = LoaderProgramMemory(link, address, static_cast<std::uint16_t>(length), data.data());
      if (code != kOk) ui.SetStatusText(kProgrammingFailed);
      anyData = true;
    } else if (r < 0) {
      code = kImageBad;
    }
    ShowProgress(kProgrammingProgress, ui, reader.Length(), reader.Position(), progress);
    ui.OnProgress("firmware", reader.Position(), reader.Length());
    if (code != kOk) {
      ui.SetStatusText(kProgrammingFailed);
      return code;
    }
  }
  // The file was checked before the erase, but it may have changed since:
  // a read error or a file that now holds no data must not be marked valid.
  if (reader.Failed() || !anyData) {
    ui.SetStatusText(kProgrammingFailed);
    return kImageBad;
  }

  // After an unanswered attempt the statuses seen may belong to earlier
  // requests (the loader may have answered one late, so that a later
  // record's status was never seen): only the flash itself can tell whether
  // the image is whole. The marker is not written yet, so it is not compared.
  if (link.failedAttempts != failedBefore) {
    const VerifyResult verify =
        VerifyFirmware(link, imagePath, {.includeMarker = false, .ui = nullptr});
    if (verify.status != kOk || verify.mismatch) {
      ui.SetStatusText(kProgrammingFailed);
      return kProgramFailed;
    }
  }

  if (StopRequested(link)) return kStopped;
  StatusCode code = LoaderProgramMemory(link, FIRMWARE_MARKER_ADDRESS,
                                        static_cast<std::uint16_t>(FIRMWARE_MARKER.size()),
                                        FIRMWARE_MARKER.data());
  ui.SetStatusText(code == kOk ? kProgrammingPassed : kProgrammingFailed);
  return code;
}

}  // namespace

StatusCode EraseAllSectors(LoaderLink& link) {
  for (std::uint32_t sector : FLASH_SECTORS) {
    StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) return code;
  }
  return kOk;
}

StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath, UiServices* ui) {
  TextPieceReader reader(kSRecordPieceChars);
  if (!reader.Open(imagePath)) return kImageBad;
  return AllRecordsValid(reader, ui) ? kOk : kImageBad;
}

StatusCode ProgramFirmwareFile(LoaderLink& link, UiServices& ui,
                               const std::filesystem::path& imagePath, ProgressMemory& progress) {
  TextPieceReader reader(kSRecordPieceChars);
  if (!reader.Open(imagePath)) return kImageBad;
  // A bad image must not cost the working firmware: check it all before erasing.
  if (!AllRecordsValid(reader, &ui)) {
    ui.SetStatusText(kProgrammingFailed);
    return kImageBad;
  }
  if (!reader.Open(imagePath)) return kImageBad;

  ui.SetStatusText(kErasing);
  for (std::uint32_t sector : FIRMWARE_SECTORS) {
    StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) {
      ui.SetStatusText(kErasingFailed);
      return code;
    }
  }
  return ProgramRecords(link, ui, reader, imagePath, progress);
}

StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress, const std::filesystem::path& imageDirectory) {
  return ProgramFirmwareFile(link, ui, MakeImagePath(FIRMWARE_IMAGE_BASE, version, imageDirectory),
                             progress);
}

StatusCode ProgramFirmware(LoaderLink& link, UiServices& ui, std::uint16_t version,
                           ProgressMemory& progress) {
  return ProgramFirmware(link, ui, version, progress, ProgramDirectory());
}

}  // namespace quorv

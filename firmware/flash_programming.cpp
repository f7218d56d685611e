#include "firmware/flash_programming.h"

#include <array>
#include <string>

#include "firmware/flash_map.h"
#include "firmware/image_catalogue.h"
#include "loader/commands.h"

namespace quorv {
namespace {

constexpr const char* kErasing = "Firmware: Erasing Flash ...";
constexpr const char* kErasingFailed = "Firmware: Erasing Flash ... failed!";
constexpr const char* kProgramming = "Firmware: Programming Flash ...";
constexpr const char* kProgrammingProgress = "Firmware: Programming Flash ... ( %u%% )";
constexpr const char* kProgrammingFailed = "Firmware: Programming Flash ... failed!";
constexpr const char* kProgrammingPassed = "Firmware: Programming Flash ... passed!";
constexpr const char* kVerifying = "Firmware: Verifying Flash ...";
constexpr const char* kVerifyingFailed = "Firmware: Verifying Flash ... failed!";
constexpr const char* kVerifyingPassed = "Firmware: Verifying Flash ... passed!";

FirmwareRunResult RunFailure(StatusCode status, std::uint32_t address) {
  FirmwareRunResult result;
  result.status = status;
  result.address = address;
  return result;
}

// A read-back that went wrong, as the run's result.
FirmwareRunResult ReadBackFailure(const VerifyResult& verify) {
  FirmwareRunResult result;
  result.status = verify.status != kOk ? verify.status : kProgramFailed;
  result.mismatch = verify.mismatch;
  if (verify.mismatch) result.address = verify.mismatch->address;
  return result;
}

// Programs the records after the firmware sectors were erased, then the marker.
FirmwareRunResult ProgramRecords(LoaderLink& link, UiServices& ui, const FirmwareImage& image,
                                 ProgressMemory& progress, const FirmwareRunOptions& options) {
  const std::uint32_t failedBefore = link.failedAttempts;
  FirmwareRunResult result;
  auto fail = [&](FirmwareRunResult failed) {
    ui.SetStatusText(kProgrammingFailed);
    return failed;
  };
  ui.SetStatusText(kProgramming);
  for (const FirmwareRecord& record : image.records) {
    if (record.length > 0) {
      if (StopRequested(link)) return fail(RunFailure(kStopped, record.address));
      // The loader programs whole 32-bit words: pad with erased-flash bytes.
      RecordBuffer data;
      const auto bytes = image.Data(record);
      std::copy(bytes.begin(), bytes.end(), data.begin());
      std::size_t length = bytes.size();
      while (length % 4 != 0) data[length++] = 0xFF;
      const StatusCode code = LoaderProgramMemory(link, record.address,
                                                  static_cast<std::uint16_t>(length), data.data());
      // The window has always shown the failure, then the progress, then the failure again.
      if (code != kOk) ui.SetStatusText(kProgrammingFailed);
      ShowProgress(kProgrammingProgress, ui, image.fileBytes, record.fileEnd, progress);
      ui.OnProgress(StepPhase::kFirmwareProgram, record.fileEnd, image.fileBytes);
      if (code != kOk) return fail(RunFailure(code, record.address));
      continue;
    }
    ShowProgress(kProgrammingProgress, ui, image.fileBytes, record.fileEnd, progress);
    ui.OnProgress(StepPhase::kFirmwareProgram, record.fileEnd, image.fileBytes);
  }
  ShowProgress(kProgrammingProgress, ui, image.fileBytes, image.endPosition, progress);
  ui.OnProgress(StepPhase::kFirmwareProgram, image.endPosition, image.fileBytes);

  // After an unanswered attempt the statuses seen may belong to earlier
  // requests (the loader may have answered one late, so that a later
  // record's status was never seen): only the flash itself can tell whether
  // the image is whole. The marker is not written yet, so it is not compared.
  if (options.verify || link.failedAttempts != failedBefore) {
    if (options.verify) ui.SetStatusText(kVerifying);
    VerifyOptions verifyOptions;
    verifyOptions.includeMarker = false;
    if (options.verify) {
      verifyOptions.progress = [&ui](std::uint64_t done, std::uint64_t total) {
        ui.OnProgress(StepPhase::kFirmwareVerify, done, total);
      };
    }
    const VerifyResult verify = VerifyFirmware(link, image, verifyOptions);
    if (verify.status != kOk || verify.mismatch) {
      if (options.verify) ui.SetStatusText(kVerifyingFailed);
      return fail(ReadBackFailure(verify));
    }
  }

  if (StopRequested(link)) return fail(RunFailure(kStopped, FIRMWARE_MARKER_ADDRESS));
  const StatusCode code = LoaderProgramMemory(link, FIRMWARE_MARKER_ADDRESS,
                                              static_cast<std::uint16_t>(FIRMWARE_MARKER.size()),
                                              FIRMWARE_MARKER.data());
  if (code != kOk) return fail(RunFailure(code, FIRMWARE_MARKER_ADDRESS));
  if (options.verify) {
    const VerifyResult marker =
        VerifyBytes(link, FIRMWARE_MARKER_ADDRESS, FIRMWARE_MARKER.data(), FIRMWARE_MARKER.size());
    if (marker.status != kOk || marker.mismatch) {
      ui.SetStatusText(kVerifyingFailed);
      return fail(ReadBackFailure(marker));
    }
    ui.SetStatusText(kVerifyingPassed);
    result.verified = true;
  }
  ui.SetStatusText(kProgrammingPassed);
  return result;
}

}  // namespace

StatusCode EraseAllSectors(LoaderLink& link) {
  for (std::uint32_t sector : FLASH_SECTORS) {
    StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) return code;
  }
  return kOk;
}

FirmwareRunResult ProgramFirmwareImage(LoaderLink& link, UiServices& ui, const FirmwareImage& image,
                                       ProgressMemory& progress,
                                       const FirmwareRunOptions& options) {
  ui.SetStatusText(kErasing);
  for (std::uint32_t sector : FIRMWARE_SECTORS) {
    const StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) {
      ui.SetStatusText(kErasingFailed);
      return RunFailure(code, sector);
    }
  }
  return ProgramRecords(link, ui, image, progress, options);
}

StatusCode ProgramFirmwareFile(LoaderLink& link, UiServices& ui,
                               const std::filesystem::path& imagePath, ProgressMemory& progress) {
  const ImageLoad<FirmwareImage> load = LoadFirmwareImage(imagePath);
  if (!load) {
    // A bad image must not cost the working firmware: nothing is erased.
    if (load.error.kind == ImageError::Kind::kContent) ui.SetStatusText(kProgrammingFailed);
    return kImageBad;
  }
  return ProgramFirmwareImage(link, ui, *load.image, progress).status;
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

StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath) {
  return LoadFirmwareImage(imagePath) ? kOk : kImageBad;
}

}  // namespace quorv

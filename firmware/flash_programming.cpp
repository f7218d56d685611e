#include "firmware/flash_programming.h"

#include <array>
#include <string>

#include "firmware/flash_map.h"
#include "loader/commands.h"

namespace quorv {
namespace {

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
FirmwareRunResult ProgramRecords(LoaderLink& link, StepReport& report, const FirmwareImage& image,
                                 const FirmwareRunOptions& options) {
  const std::uint32_t failedBefore = link.failedAttempts;
  FirmwareRunResult result;
  auto fail = [&](FirmwareRunResult failed) {
    report.End(StepPhase::kFirmwareProgram, failed.status, {});
    return failed;
  };
  report.Begin(StepPhase::kFirmwareProgram);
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
      // The window has always shown the failure, then the progress, then the
      // failure again: the failed record is told before its progress too.
      if (code != kOk) report.End(StepPhase::kFirmwareProgram, code, {});
      report.Progress(StepPhase::kFirmwareProgram, record.fileEnd, image.fileBytes);
      if (code != kOk) return fail(RunFailure(code, record.address));
      continue;
    }
    report.Progress(StepPhase::kFirmwareProgram, record.fileEnd, image.fileBytes);
  }
  report.Progress(StepPhase::kFirmwareProgram, image.endPosition, image.fileBytes);

  // After an unanswered attempt the statuses seen may belong to earlier
  // requests (the loader may have answered one late, so that a later
  // record's status was never seen): only the flash itself can tell whether
  // the image is whole. The marker is not written yet, so it is not compared.
  if (options.verify || link.failedAttempts != failedBefore) {
    if (options.verify) report.Begin(StepPhase::kFirmwareVerify);
    VerifyOptions verifyOptions;
    verifyOptions.includeMarker = false;
    if (options.verify) {
      verifyOptions.progress = [&report](std::uint64_t done, std::uint64_t total) {
        report.Progress(StepPhase::kFirmwareVerify, done, total);
      };
    }
    const VerifyResult verify = VerifyFirmware(link, image, verifyOptions);
    if (verify.status != kOk || verify.mismatch) {
      const FirmwareRunResult failed = ReadBackFailure(verify);
      if (options.verify) report.End(StepPhase::kFirmwareVerify, failed.status, {});
      return fail(failed);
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
      const FirmwareRunResult failed = ReadBackFailure(marker);
      report.End(StepPhase::kFirmwareVerify, failed.status, {});
      return fail(failed);
    }
    report.End(StepPhase::kFirmwareVerify, kOk, {});
    result.verified = true;
  }
  report.End(StepPhase::kFirmwareProgram, kOk, {});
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

FirmwareRunResult ProgramFirmwareImage(LoaderLink& link, StepReport& report,
                                       const FirmwareImage& image,
                                       const FirmwareRunOptions& options) {
  report.Begin(StepPhase::kFirmwareErase);
  for (std::uint32_t sector : FIRMWARE_SECTORS) {
    const StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) {
      report.End(StepPhase::kFirmwareErase, code, {});
      return RunFailure(code, sector);
    }
  }
  report.End(StepPhase::kFirmwareErase, kOk, {});
  return ProgramRecords(link, report, image, options);
}

StatusCode ProgramFirmwareFile(LoaderLink& link, StepReport& report,
                               const std::filesystem::path& imagePath) {
  const ImageLoad<FirmwareImage> load = LoadFirmwareImage(imagePath);
  if (!load) {
    // A bad image must not cost the working firmware: nothing is erased. A
    // file that is there but no image counts as a failed programming step.
    if (load.error.kind == ImageError::Kind::kContent) {
      report.End(StepPhase::kFirmwareProgram, kImageBad, load.error.reason);
    }
    return kImageBad;
  }
  return ProgramFirmwareImage(link, report, *load.image).status;
}

StatusCode CheckFirmwareImage(const std::filesystem::path& imagePath) {
  return LoadFirmwareImage(imagePath) ? kOk : kImageBad;
}

}  // namespace quorv

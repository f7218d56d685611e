#include "firmware/flash_programming.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "firmware/flash_map.h"
#include "firmware/packed_writes.h"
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

// A planned command's data into `out` (room for kMaxPackedBytes, or one
// record): each record at its place from the command's address, anything
// between them and the padding to whole words at the end FF, as erased flash
// (the loader programs whole 32-bit words). Returns its length.
std::size_t FillCommand(const FirmwareImage& image, const PackedWrite& write, std::uint8_t* out) {
  std::fill(out, out + write.length, std::uint8_t{0xFF});
  for (std::size_t i = write.firstRecord; i <= write.lastRecord; ++i) {
    const FirmwareRecord& record = image.records[i];
    if (record.length == 0) continue;  // a piece without data, at no address
    const auto bytes = image.Data(record);
    std::copy(bytes.begin(), bytes.end(), out + (record.address - write.address));
  }
  return write.length;
}

// Sends one planned command; counts it.
StatusCode SendCommand(LoaderLink& link, const FirmwareImage& image, const PackedWrite& write,
                       std::uint8_t* buffer, FirmwareRunResult& result) {
  const std::size_t length = FillCommand(image, write, buffer);
  ++result.programCommands;
  return LoaderProgramMemory(link, write.address, static_cast<std::uint16_t>(length), buffer);
}

// A packed command longer than any the loader took before: did it take this
// one? Nothing when it did (or when the link failed: then `code` holds why),
// else why not.
std::optional<PackedFallback> CheckPackedCommand(LoaderLink& link, const PackedWrite& write,
                                                 const std::uint8_t* data, StatusCode& code) {
  PackedFallback fallback;
  fallback.address = write.address;
  fallback.length = write.length;
  fallback.status = code;
  if (code == kProgramFailed) return fallback;
  if (code != kOk) return std::nullopt;
  const VerifyResult check = VerifyBytes(link, write.address, data, write.length);
  code = check.status;
  if (code != kOk || !check.mismatch) return std::nullopt;
  fallback.reason = PackedFallback::Reason::kReadBackDiffers;
  fallback.mismatch = check.mismatch;
  return fallback;
}

// After a packed command the loader did not take: when it wrote anything,
// erases its sector again and programs, one record per command, what the run
// had already put into that sector. kOk, or the failure that ends the run.
FirmwareRunResult UndoPackedCommand(LoaderLink& link, const FirmwareImage& image,
                                    PackedFallback& fallback, std::size_t firstRecord,
                                    std::uint8_t* buffer, FirmwareRunResult& run) {
  const std::vector<std::uint8_t> erased(fallback.length, 0xFF);
  const VerifyResult now = VerifyBytes(link, fallback.address, erased.data(), erased.size());
  if (now.status != kOk) return RunFailure(now.status, fallback.address);
  if (!now.mismatch) return {};
  const std::optional<SectorSpan> sector = SectorHolding(fallback.address);
  if (!sector) return RunFailure(kProgramFailed, fallback.address);
  if (const StatusCode code = LoaderEraseSector(link, sector->start); code != kOk) {
    return RunFailure(code, sector->start);
  }
  // A loader that took a command it did not carry out may as well report an
  // erase it did not carry out: the bytes found written must read back erased.
  const VerifyResult cleared = VerifyBytes(link, fallback.address, erased.data(), erased.size());
  if (cleared.status != kOk) return RunFailure(cleared.status, fallback.address);
  if (cleared.mismatch) return RunFailure(kEraseFailed, sector->start);
  fallback.erasedSector = sector->start;
  for (std::size_t i = 0; i < firstRecord; ++i) {
    const FirmwareRecord& record = image.records[i];
    if (record.length == 0 || record.address >= sector->end ||
        std::uint64_t{record.address} + PaddedLength(record) <= sector->start) {
      continue;
    }
    const PackedWrite single{record.address, PaddedLength(record), i, i};
    if (const StatusCode code = SendCommand(link, image, single, buffer, run); code != kOk) {
      return RunFailure(code, record.address);
    }
  }
  return {};
}

// Programs the records after the firmware sectors were erased, then the marker.
FirmwareRunResult ProgramRecords(LoaderLink& link, StepReport& report, const FirmwareImage& image,
                                 const FirmwareRunOptions& options) {
  const std::uint32_t failedBefore = link.failedAttempts;
  FirmwareRunResult result;
  // One phase is open at a time: programming ends before the read-back
  // begins, so that every display tells them in the order they ran.
  StepPhase open = StepPhase::kFirmwareProgram;
  auto fail = [&](FirmwareRunResult failed) {
    failed.programCommands = result.programCommands;
    failed.fallback = result.fallback;
    report.End(open, failed.status, {});
    return failed;
  };
  report.Begin(StepPhase::kFirmwareProgram);
  std::array<std::uint8_t, kMaxPackedBytes> buffer{};
  std::size_t packedBytes = std::min(options.packedBytes, kMaxPackedBytes);
  std::vector<PackedWrite> plan = PackRecords(image.records, packedBytes);
  std::uint32_t longestTaken = 0;  // the longest packed command the loader has taken
  std::size_t next = 0;            // the plan's next command
  // A sector whose writes the loader's statuses no longer vouch for: read
  // back before the marker, whatever `options` says.
  std::optional<SectorSpan> unconfirmed;
  for (std::size_t i = 0; i < image.records.size();) {
    if (next == plan.size() || plan[next].firstRecord != i) {
      // A piece without data: nothing to send.
      report.Progress(StepPhase::kFirmwareProgram, image.DataEnd(image.records[i]),
                      image.DataBytes());
      ++i;
      continue;
    }
    const PackedWrite write = plan[next];
    if (StopRequested(link)) return fail(RunFailure(kStopped, write.address));
    StatusCode code = SendCommand(link, image, write, buffer.data(), result);
    if (packedBytes != 0 && write.Merged() && write.length > longestTaken) {
      std::optional<PackedFallback> fallback = CheckPackedCommand(link, write, buffer.data(), code);
      if (fallback) {
        const FirmwareRunResult undo =
            UndoPackedCommand(link, image, *fallback, i, buffer.data(), result);
        result.fallback = fallback;
        if (options.onFallback) options.onFallback(*fallback);
        if (undo.status != kOk) return fail(undo);
        // The loader said it wrote what it did not, or the sector was programmed again.
        if (fallback->reason == PackedFallback::Reason::kReadBackDiffers ||
            fallback->erasedSector) {
          unconfirmed = SectorHolding(fallback->address);
        }
        // The rest of the run, from this command's first record, as without packing.
        packedBytes = 0;
        plan = PackRecords(image.records, 0);
        next = static_cast<std::size_t>(
            std::find_if(plan.begin(), plan.end(),
                         [i](const PackedWrite& w) { return w.firstRecord == i; }) -
            plan.begin());
        continue;
      }
      if (code == kOk) longestTaken = write.length;
    }
    // The window has always shown the failure, then the progress, then the
    // failure again: the failed record is told before its progress too.
    if (code != kOk) report.End(StepPhase::kFirmwareProgram, code, {});
    report.Progress(StepPhase::kFirmwareProgram, image.DataEnd(image.records[write.lastRecord]),
                    image.DataBytes());
    if (code != kOk) return fail(RunFailure(code, write.address));
    i = write.lastRecord + 1;
    ++next;
  }
  report.Progress(StepPhase::kFirmwareProgram, image.DataBytes(), image.DataBytes());

  // After an unanswered attempt the statuses seen may belong to earlier
  // requests (the loader may have answered one late, so that a later
  // record's status was never seen): only the flash itself can tell whether
  // the image is whole. The marker is not written yet, so it is not compared.
  if (options.verify) {
    report.End(StepPhase::kFirmwareProgram, kOk, {});
    open = StepPhase::kFirmwareVerify;
    report.Begin(StepPhase::kFirmwareVerify);
  }
  if (options.verify || link.failedAttempts != failedBefore) {
    VerifyOptions verifyOptions;
    verifyOptions.includeMarker = false;
    if (options.verify) {
      verifyOptions.progress = [&report](std::uint64_t done, std::uint64_t total) {
        report.Progress(StepPhase::kFirmwareVerify, done, total);
      };
    }
    const VerifyResult verify = VerifyFirmware(link, image, verifyOptions);
    if (verify.status != kOk || verify.mismatch) return fail(ReadBackFailure(verify));
  } else if (unconfirmed) {
    VerifyOptions sectorOnly;
    sectorOnly.includeMarker = false;
    sectorOnly.within = std::pair{unconfirmed->start, unconfirmed->end};
    const VerifyResult verify = VerifyFirmware(link, image, sectorOnly);
    if (verify.status != kOk || verify.mismatch) return fail(ReadBackFailure(verify));
  }

  if (!options.marker) {
    report.End(open, kOk, {});
    return result;
  }
  if (StopRequested(link)) return fail(RunFailure(kStopped, kFirmwareMarkerAddress));
  const std::array<std::uint8_t, 4>& word = *options.marker;
  const StatusCode code = LoaderProgramMemory(link, kFirmwareMarkerAddress,
                                              static_cast<std::uint16_t>(word.size()), word.data());
  if (code != kOk) return fail(RunFailure(code, kFirmwareMarkerAddress));
  if (options.verify) {
    const VerifyResult marker = VerifyBytes(link, kFirmwareMarkerAddress, word.data(), word.size());
    if (marker.status != kOk || marker.mismatch) return fail(ReadBackFailure(marker));
    result.verified = true;
  }
  report.End(open, kOk, {});
  return result;
}

}  // namespace

StatusCode EraseAllSectors(LoaderLink& link, std::uint32_t* failedSector) {
  if (StopRequested(link)) return kStopped;  // nothing erased yet: the flash stays as it is
  for (std::uint32_t sector : FLASH_SECTORS) {
    StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) {
      if (failedSector != nullptr) *failedSector = sector;
      return code;
    }
  }
  return kOk;
}

FirmwareRunResult ProgramFirmwareImage(LoaderLink& link, StepReport& report,
                                       const FirmwareImage& image,
                                       const FirmwareRunOptions& options) {
  // A stop asked for before the first erase leaves the working firmware alone.
  if (StopRequested(link)) return RunFailure(kStopped, FIRMWARE_SECTORS.front());
  report.Begin(StepPhase::kFirmwareErase);
  for (std::uint32_t sector : FIRMWARE_SECTORS) {
    const StatusCode code = LoaderEraseSector(link, sector);
    if (code != kOk) {
      report.End(StepPhase::kFirmwareErase, code, {});
      FirmwareRunResult failed = RunFailure(code, sector);
      failed.erased = true;  // an unanswered erase may still have taken place
      return failed;
    }
  }
  report.End(StepPhase::kFirmwareErase, kOk, {});
  FirmwareRunResult result = ProgramRecords(link, report, image, options);
  result.erased = true;
  return result;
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

#include "actions/probe_backup.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "actions/probe_verify.h"
#include "firmware/flash_map.h"
#include "firmware/flash_readback.h"
#include "firmware/srecord_writer.h"
#include "logic/epld_readback.h"
#include "logic/jedec_writer.h"

namespace quorv {
namespace {

// Writes `text` beside `path` and renames it into place, so that no reader
// ever finds half a backup under the name.
std::optional<BackupFileFailure> WriteWhole(const std::filesystem::path& path,
                                            const std::string& text, bool overwrite) {
  std::error_code error;
  if (!overwrite && std::filesystem::exists(path, error)) return BackupFileFailure{"exists"};
  std::filesystem::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::filesystem::remove(part, error);
      return BackupFileFailure{"cannot write " + part.string()};
    }
  }
  std::filesystem::rename(part, path, error);
  if (error) {
    std::filesystem::remove(part, error);
    return BackupFileFailure{"cannot rename " + part.string() + ": " + error.message()};
  }
  return std::nullopt;
}

FirmwareBackup BackUpFirmware(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  FirmwareBackup backup;
  report.Begin(StepPhase::kMemoryDump);
  const FlashReadback read = ReadFlashRange(link, kFirmwareAreaFirst, kFirmwareAreaEnd,
                                            [&report](std::uint64_t done, std::uint64_t total) {
                                              report.Progress(StepPhase::kMemoryDump, done, total);
                                            });
  report.End(StepPhase::kMemoryDump, read.status, {});
  backup.status = read.status;
  backup.failedAt = read.failedAt;
  if (read.status != kOk) return backup;

  const std::uint32_t marker = kFirmwareMarkerAddress - kFirmwareAreaFirst;
  backup.marked =
      std::equal(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end(), read.bytes.begin() + marker);
  const SRecordImageText image = FirmwareAreaToSRecords(
      read.bytes, "quorvex probe " + request.serialNumber + " " + request.time);
  backup.dataRecords = image.dataRecords;
  backup.dataBytes = image.dataBytes;
  backup.file = WriteWhole(request.firmwareFile, image.text, request.overwrite);
  return backup;
}

LogicBackup BackUpLogic(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  LogicBackup backup;
  const EpldContents epld = ReadEpld(link, report, StepPhase::kEpldRead);
  backup.read = epld.result;
  if (!epld.result) return backup;
  backup.signature = UesCharacters(epld.ues);
  const std::string comment = "quorvex probe " + request.serialNumber + " logic, signature " +
                              backup.signature + ", read " + request.time + "*";
  backup.file = WriteWhole(request.logicFile, FuseMapToJedec(epld.rows, epld.ues, comment),
                           request.overwrite);
  return backup;
}

}  // namespace

ProbeBackupResult BackupProbe(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  ProbeBackupResult result;
  if (!request.firmwareFile.empty()) result.firmware = BackUpFirmware(link, report, request);
  if (!request.logicFile.empty()) result.logic = BackUpLogic(link, report, request);
  return result;
}

}  // namespace quorv

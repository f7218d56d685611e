/*
 * Reads a probe's firmware area and EPLD into backup files, running each part only when its path
 * is given. The firmware part reads the whole area with progress told to the report, checks the
 * marker word, turns the bytes into S-records and writes them. The logic part reads the fuse rows
 * and signature into a JEDEC file. Each part writes through WriteOutputFile and keeps its own
 * outcome in the result.
 */
#include "actions/probe_backup.h"

#include <algorithm>
#include <chrono>

#include "actions/probe_verify.h"
#include "firmware/firmware_backup.h"
#include "firmware/flash_map.h"
#include "firmware/flash_readback.h"
#include "logic/epld_readback.h"
#include "logic/jedec_fields.h"
#include "logic/jedec_writer.h"

namespace quorv {
namespace {

FirmwareBackup BackUpFirmware(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  FirmwareBackup backup;
  report.Begin(StepPhase::kMemoryDump);
  const FlashReadback read = ReadFlashRange(link, kFirmwareAreaFirst, kFirmwareAreaEnd,
                                            [&report](std::uint64_t done, std::uint64_t total) {
                                              report.Progress(StepPhase::kMemoryDump, done, total);
                                            });
  report.End(StepPhase::kMemoryDump, read.status, {});
  backup.status = read.status;
  backup.failedAt = read.failedAt;
  // A failed read writes no file, and failedAt tells where the read stopped.
  if (read.status != kOk) return backup;

  // The marker word's offset within the buffer, which starts at kFirmwareAreaFirst.
  const std::uint32_t marker = kFirmwareMarkerAddress - kFirmwareAreaFirst;
  // marked is true only when the bytes there equal FIRMWARE_MARKER exactly.
  backup.marked =
      std::equal(FIRMWARE_MARKER.begin(), FIRMWARE_MARKER.end(), read.bytes.begin() + marker);
  FirmwareBackupHeader header;
  header.serialNumber = request.serialNumber;
  header.time = request.time;
  const SRecordImageText image = FirmwareAreaToBackup(read.bytes, header);
  backup.dataRecords = image.dataRecords;
  backup.dataBytes = image.dataBytes;
  backup.file = WriteOutputFile(request.firmwareFile, image.text, request.overwrite);
  // The time counts both reading and writing, measured from before the read began.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  backup.seconds = took.count();
  return backup;
}

LogicBackup BackUpLogic(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  LogicBackup backup;
  const EpldContents epld = ReadEpld(link, report, StepPhase::kEpldRead);
  backup.read = epld.result;
  // A failed EPLD read leaves the signature empty and writes nothing.
  if (!epld.result) return backup;
  backup.signature = UesCharacters(epld.ues);
  // The note ends with '*', as every JEDEC field does.
  const std::string comment = std::string(kLogicBackupTag) + " logic of probe " +
                              request.serialNumber + ", signature " + backup.signature + ", read " +
                              request.time + "*";
  backup.file = WriteOutputFile(request.logicFile, FuseMapToJedec(epld.rows, epld.ues, comment),
                                request.overwrite);
  return backup;
}

}  // namespace

ProbeBackupResult BackupProbe(LoaderLink& link, StepReport& report, const BackupRequest& request) {
  ProbeBackupResult result;
  if (!request.firmwareFile.empty()) result.firmware = BackUpFirmware(link, report, request);
  // The logic is read even when the firmware backup failed.
  if (!request.logicFile.empty()) result.logic = BackUpLogic(link, report, request);
  return result;
}

}  // namespace quorv

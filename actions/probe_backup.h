// Backup: reading a connected probe's firmware area and EPLD into image files
// that an update writes back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "firmware/step_report.h"
#include "link/loader_link.h"
#include "logic/epld_steps.h"

namespace quorv {

struct BackupRequest {
  std::filesystem::path firmwareFile;  // empty: the firmware area is not read
  std::filesystem::path logicFile;     // empty: the EPLD is not read
  bool overwrite = false;              // replace a file that is already there
  std::string serialNumber;            // named in each file's header
  std::string time;                    // when the backup was made, as text for the headers
};

// A file could not be written; what was read is then lost, the probe unchanged.
struct BackupFileFailure {
  std::string reason;  // "exists", or what the system said
};

struct FirmwareBackup {
  StatusCode status = kOk;  // a failed read; kOk when the area was read
  std::uint32_t failedAt = 0;
  std::optional<BackupFileFailure> file;
  std::size_t dataRecords = 0;  // S3 records written
  std::uint64_t dataBytes = 0;
  bool marked = false;  // the marker word stood in flash: the loader considered it valid

  bool Written() const { return status == kOk && !file; }
};

struct LogicBackup {
  LogicResult read;  // how reading went, ISP mode's leaving included
  std::optional<BackupFileFailure> file;
  std::string signature;  // the signature's characters ("B6001E7105")

  bool Written() const { return read.status == kOk && read.ispLeave == kOk && !file; }
};

struct ProbeBackupResult {
  std::optional<FirmwareBackup> firmware;
  std::optional<LogicBackup> logic;
};

// The firmware area (kFirmwareAreaFirst up to kFirmwareAreaEnd, phase
// kMemoryDump with progress in bytes) into an S-record file: an S0 record
// naming the serial number and the time, the 32-byte lines not wholly erased
// as S3 records, the marker word left out. The EPLD (phases as the EPLD
// steps, the rows as kEpldRead) into a JEDEC file: fuse count, fuse list,
// fuse checksum and the signature. Each file is written whole beside its
// name and renamed into place, never half; without `overwrite` a file that
// exists is kept and reported. Sends no command that changes the probe.
ProbeBackupResult BackupProbe(LoaderLink& link, StepReport& report, const BackupRequest& request);

}  // namespace quorv

// Backup: reading a connected probe's firmware area and EPLD into image files
// that an update writes back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "firmware/output_file.h"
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

struct FirmwareBackup {
  StatusCode status = kOk;  // a failed read; kOk when the area was read
  std::uint32_t failedAt = 0;
  std::optional<OutputFileProblem> file;  // the file could not be written
  std::size_t dataRecords = 0;            // S3 records written
  std::uint64_t dataBytes = 0;
  bool marked = false;  // the marker word stood in flash: the loader considered it valid
  double seconds = 0;   // reading the area and writing its file took

  bool Written() const { return status == kOk && !file; }
};

struct LogicBackup {
  LogicResult read;                       // how reading went, ISP mode's leaving included
  std::optional<OutputFileProblem> file;  // the file could not be written
  std::string signature;                  // the signature's characters ("B6001E7105")

  bool Written() const { return read.status == kOk && read.ispLeave == kOk && !file; }
};

struct ProbeBackupResult {
  std::optional<FirmwareBackup> firmware;
  std::optional<LogicBackup> logic;
};

// The firmware area (kFirmwareAreaFirst up to kFirmwareAreaEnd, phase
// kMemoryDump with progress in bytes) into a backup S-record file (see
// FirmwareAreaToBackup): its header names the serial number, the time and the
// marker word as found. The EPLD (phases as the EPLD steps, the rows as
// kEpldRead) into a JEDEC file: a note naming it a backup, fuse count, fuse
// list, fuse checksum, the signature (U) and the transmission checksum. Each
// file takes WriteOutputFile's path, so no half file is ever left under its
// name. Sends no command that changes the probe. The firmware comes first,
// and the logic is read also when the firmware could not be: each file
// stands alone.
ProbeBackupResult BackupProbe(LoaderLink& link, StepReport& report, const BackupRequest& request);

}  // namespace quorv

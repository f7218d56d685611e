// A backup of the firmware area as an S-record file that says what it is:
// an S0 header naming it a backup (with the probe's serial number, the time
// and the marker word as it was found), an S3 record for every 32-byte line
// that was not wholly erased, an S5 (or S6) record with their count, and the
// S7 end record. Only such a file, whole, is put back by a restore.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/image_error.h"

namespace quorv {

using MarkerWord = std::array<std::uint8_t, 4>;

struct FirmwareBackupHeader {
  std::string serialNumber;                   // as the probe reported it
  std::string time;                           // when the area was read
  MarkerWord marker{0xFF, 0xFF, 0xFF, 0xFF};  // the marker word as it was found

  bool Marked() const;  // the marker word stood: the loader took the firmware for valid
  bool MarkerErased() const;
};

// "quorvex-backup serial=SN time=T marker=AA5555AA": the S0 text. Characters
// of the serial number that are not printable, or are spaces, become '_'.
std::string FormatBackupHeader(const FirmwareBackupHeader& header);
// The header back from an S0 text; nothing when the text names no backup.
std::optional<FirmwareBackupHeader> ParseBackupHeader(std::string_view text);

// What a file shows of itself as a firmware backup.
struct FirmwareBackupShape {
  bool namedBackup = false;  // its S0 header names it a backup
  FirmwareBackupHeader header;
  std::size_t dataRecords = 0;
  std::optional<std::uint64_t> countRecord;  // the S5/S6 count, when there is one
  bool endRecord = false;
  // Why it is not a whole backup (empty when it is), and the line concerned.
  std::string problem;
  std::uint64_t line = 0;

  bool Whole() const { return namedBackup && problem.empty(); }
};

// Reads the file's records for their kinds alone (checksums of the records
// that carry no data included): the header, the count against the data
// records, the end record last. The data's places are not checked here.
FirmwareBackupShape InspectFirmwareBackup(const std::filesystem::path& path,
                                          ImageError* unopened = nullptr);

struct FirmwareBackupImage {
  FirmwareImage image;  // the data records; none for a backup of an erased area
  FirmwareBackupHeader header;
};

// A whole backup, every data byte inside the firmware area and outside the
// marker word; otherwise the error with the line concerned. A release image
// (no backup header) is refused as not a backup.
ImageLoad<FirmwareBackupImage> LoadFirmwareBackup(const std::filesystem::path& path);

// Any firmware file as what the probe must hold after it: a release image
// with the marker set; a file that names itself a backup (whole or not) with
// the marker word its header gives, and no data when it has none.
ImageLoad<FirmwareBackupImage> LoadFirmwareToCompare(const std::filesystem::path& path);

// The firmware area (kFirmwareAreaFirst up to kFirmwareAreaEnd) as it stands
// once `image` was programmed into erased sectors and `marker` written.
std::vector<std::uint8_t> FirmwareAreaHolding(const FirmwareImage& image, const MarkerWord& marker);

struct SRecordImageText {
  std::string text;
  std::size_t dataRecords = 0;
  std::uint64_t dataBytes = 0;
};

// The area read from a probe as a backup file: the marker word taken from
// `area` into the header, the lines (32-byte aligned, so that no padding of a
// write falls on the next record) that are not wholly erased as S3 records,
// the marker word left out of them.
SRecordImageText FirmwareAreaToBackup(std::span<const std::uint8_t> area,
                                      const FirmwareBackupHeader& header);

}  // namespace quorv
